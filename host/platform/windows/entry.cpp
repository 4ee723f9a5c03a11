// The process entry of the Windows GUI program (wide-character entry point).
#include "app.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return tarvo::run_app(); }
