// What the notification-area icon shows: the picture and the tooltip for a port state and the
// five marks.
#pragma once

#include <string>

#include "indicator/desktop/notification_icon.h"
#include "platform/win32/port_state.h"

// A small icon: the upper part's colour is the port's state (green open, amber waiting for the
// port, red gone) with the keyboard's keys drawn on it; below, five cells R, B, S, A, C in the
// indicator's colours (white off, red on, yellow locked).
HICON MakeIndicatorIcon(win32::PortState port, const IconMarks& marks);

// "COM7: open", "COM7: not there — waiting" (never opened yet), "COM7: gone" (lost or closed).
std::wstring PortStatusText(const std::wstring& portName, win32::PortState port);

// "KeybdR810 — COM7: not there — waiting", then on a second line the states that are on ("Shift, Caps Lock, R locked").
std::wstring IndicatorTooltip(const std::wstring& portName, win32::PortState port, const IconMarks& marks);
