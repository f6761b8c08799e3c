// The key processor's invariants, shared by the property test and the key-code fuzzer: every
// flag holds 0 or 1, every state stays in its range, and the fields that go together agree.
#pragma once

#include <sstream>
#include <string>

#include "keys/key_processor.h"

namespace testing_support {

// Empty when every invariant holds, else what broke. repeatTimerExists: whether the platform
// has the main window's repeat timer.
inline std::string keyProcessorFaults(const KeyProcessor& k, bool repeatTimerExists) {
    std::ostringstream out;
    auto check = [&out](bool ok, const char* what) {
        if (!ok) out << what << "; ";
    };
    for (DWORD flag : {k.shiftOn, k.ctrlOn, k.rLayerOn, k.bLayerOn, k.capsOn, k.rLayerUsed, k.bLayerUsed, k.shiftUsed,
                       k.ctrlUsed, k.repeatTimerOn})
        check(flag <= 1, "a flag holds neither 0 nor 1");
    check(k.rLayerOn == (k.rLayerState != 0 ? 1u : 0u), "rLayerOn differs from rLayerState != 0");
    check(k.bLayerOn == (k.bLayerState != 0 ? 1u : 0u), "bLayerOn differs from bLayerState != 0");
    check(k.shiftOn == (k.shiftState != 0 ? 1u : 0u), "shiftOn differs from shiftState != 0");
    check(k.ctrlOn == (k.ctrlState != 0 ? 1u : 0u), "ctrlOn differs from ctrlState != 0");
    check(!(k.rLayerOn == 1 && k.bLayerOn == 1), "both layers engaged");
    check(k.rLayerState <= 4 && k.bLayerState <= 4, "layer state out of range");
    check(k.shiftState <= 2 && k.ctrlState <= 2, "modifier state out of range");
    check(k.rLayerUsed == 0 || k.rLayerState == 1, "rLayerUsed outside the held state");
    check(k.bLayerUsed == 0 || k.bLayerState == 1, "bLayerUsed outside the held state");
    check(k.shiftUsed == 0 || k.shiftState == 1, "shiftUsed outside the held state");
    check(k.ctrlUsed == 0 || k.ctrlState == 1, "ctrlUsed outside the held state");
    check((k.repeatTimerOn == 1) == repeatTimerExists, "repeatTimerOn differs from the timer's existence");
    check(k.timerTicks <= 50, "more than 50 repeats delivered");
    check(k.lastCode == 0xFFFF || k.lastCode <= 0x7F00, "lastCode holds a break code");
    return out.str();
}

}  // namespace testing_support
