// Helpers the verbs of every area share: finding windows, acting as another program, numbers.
#pragma once

#include <string>

#include "scenario/verbs.h"

namespace scenario {

// The window of that class: top-level windows first, top of the stack first, then child
// windows. 0 when there is none.
HWND findWindowByClass(sim::Handheld& hh, const std::string& className);
// The same, but a missing window fails the step.
HWND requireWindow(sim::Handheld& hh, const std::string& className);

// Posts (or sends) a message as the named program would; the log shows it as the sender.
// The handheld then settles. Returns the answer of a sent message.
void postAs(sim::Handheld& hh, const std::string& program, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT sendAs(sim::Handheld& hh, const std::string& program, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// A message number, or the name of a platform or host message (WM_CLOSE, WM_KBD_CODE, ...).
UINT parseMessage(const std::string& text);  // throws ParseError

}  // namespace scenario
