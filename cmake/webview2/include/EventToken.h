// The SDK's header names this file in the capitalisation of the Windows SDK; mingw-w64 ships it in
// lower case, and the build machine's file system tells the two apart.
#pragma once
#include <eventtoken.h>
