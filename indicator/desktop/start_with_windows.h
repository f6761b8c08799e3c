// Start with Windows: the program's entry under the user's Run key, with the port it uses.
#pragma once

#include <string>

bool StartsWithWindows();
// Writes or removes the entry; true when the registry took it.
bool SetStartWithWindows(bool on, const std::wstring& portName);
