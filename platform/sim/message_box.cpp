// Message boxes: recorded and answered at once, as a user pressing the first button would.
#include "platform/api/input.h"
#include "platform/api/window.h"
#include "platform/sim/handheld.h"
#include "platform/sim/text.h"

using namespace sim;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    Api api;
    // Every box this system shows has only an OK button, so OK is the one answer.
    constexpr int answer = static_cast<int>(IDOK);
    api.hh.record("msgbox", Fields()
                                .hex("owner", owner)
                                .str("text", view(text))
                                .str("caption", view(caption))
                                .hex("type", type)
                                .num("result", answer));
    return answer;
}
