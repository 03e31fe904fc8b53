// The DLL's entry point. What the library keeps across calls (the last
// stop_dup_id, the trace settings) needs no set-up and no release, so
// loading and unloading only have to succeed.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
    return TRUE;
}
