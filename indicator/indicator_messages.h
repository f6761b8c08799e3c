// Messages that report the modifier and layer states to the indicator window.
#pragma once

#include "platform/api.h"

constexpr UINT WM_IND_BLAYER = 4724;  // 0 off, 1 engaged, 2 locked
constexpr UINT WM_IND_RLAYER = 4725;  // 0 off, 1 engaged, 2 locked
constexpr UINT WM_IND_SHIFT = 4726;   // 0 or 1
constexpr UINT WM_IND_CTRL = 4727;    // 0 or 1
constexpr UINT WM_IND_CAPS = 4728;    // 0 or 1
