// The programs that the suites start on device images: the host build, and
// the device image under cerun on each processor model. A test target that
// includes this defines the paths it needs.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cpu_models.h"
#include "rig.h"
#include "scenarios.h"

namespace devtest {

#ifdef SPCLEANUP_PATH
inline const Launcher& host_build()
{
    static const Launcher launcher{"host build", SPCLEANUP_PATH, {}, {}};
    return launcher;
}
#endif

#if defined(CERUN_PATH) && defined(SPCLEANUP_DEVICE_EXE)
// The processor models cerun offers (CERUN_CPU), from cerun's list.
inline const std::vector<std::string>& processor_models()
{
    static const std::vector<std::string> models = [] {
        std::vector<std::string> out;
        for (const cerun::CpuModel& model : cerun::kCpuModels) out.emplace_back(model.name);
        return out;
    }();
    return models;
}

// The device image under cerun on the processor model of that name; a name
// that is not a model is an error, never another model.
inline const Launcher& device_image(const std::string& cpu = std::string(cerun::kCpuModels[0].name))
{
    static const std::map<std::string, Launcher> launchers = [] {
        std::map<std::string, Launcher> out;
        for (const std::string& model : processor_models())
            out.emplace(
                model,
                Launcher{
                    "device image on " + model, SPCLEANUP_DEVICE_EXE, CERUN_PATH, {{"CERUN_CPU", model}}});
        return out;
    }();
    const auto it = launchers.find(cpu);
    if (it == launchers.end()) throw std::invalid_argument("no processor model named \"" + cpu + "\"");
    return it->second;
}
#endif

#ifdef SPCLEANUP_PATH
// The host build, and the device image on its ARMv4T core where the test target has it.
inline std::vector<const Launcher*> every_launcher()
{
#if defined(CERUN_PATH) && defined(SPCLEANUP_DEVICE_EXE)
    return {&host_build(), &device_image()};
#else
    return {&host_build()};
#endif
}

// Whether a scenario can run with a launcher as it does on the host build.
inline bool meets(const Launcher& launcher, const Scenario& s)
{
    return launcher.runner.empty() || s.not_on_the_device_image == nullptr;
}
#endif

}  // namespace devtest
