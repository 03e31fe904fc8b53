// The DLL's entry point. The library keeps no state and needs no set-up, so
// loading and unloading only have to succeed.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
    return TRUE;
}
