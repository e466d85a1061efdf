// The desktop start-up calls the wide GUI entry; the tool's entry has the
// device's signature, so this hands the call on unchanged.
#include "ceplatform.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show)
{
    return CeWinMain(instance, previous, commandLine, show);
}
