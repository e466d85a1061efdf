// A parameterised suite whose cases share one Wine prefix.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "wine_rig.h"

namespace devtest {

// A parameterised suite whose cases share one prefix, made for the program
// at path. A missing Wine fails every case: the suite never skips.
template <class Param, const char* path>
class WineSuite : public testing::TestWithParam<Param> {
protected:
    static void SetUpTestSuite()
    {
        try {
            wine_ = std::make_unique<Wine>(path);
        } catch (const std::exception& e) {
            setup_error_ = e.what();
        }
    }
    static void TearDownTestSuite() { wine_.reset(); }
    void SetUp() override
    {
        if (!wine_) FAIL() << setup_error_;
    }
    static inline std::unique_ptr<Wine> wine_;
    static inline std::string setup_error_;
};

}  // namespace devtest
