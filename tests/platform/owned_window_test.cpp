// GW_CHILD of a window without child windows answers with its newest owned top-level window,
// which is how the taskbar's "first child" reaches the status indicator.
#include <gtest/gtest.h>

#include "platform/api.h"
#include "platform/sim/handheld.h"

namespace {

HWND add(sim::Handheld& hh, const char16_t* cls, HWND owner = 0, HWND parent = 0) {
    sim::ForeignWindowSpec desc;
    desc.className = cls;
    desc.owner = owner;
    desc.parent = parent;
    return hh.addWindow(desc);
}

TEST(OwnedWindowTest, FirstChildElseNewestOwnedWindow) {
    sim::Handheld hh;
    HWND taskbar = add(hh, u"HHTaskBar");
    EXPECT_EQ(GetWindow(taskbar, GW_CHILD), 0u);

    HWND older = add(hh, u"Older", taskbar);
    HWND newer = add(hh, u"Newer", taskbar);
    add(hh, u"Unrelated");
    // The order in the stack does not matter, only the order of creation.
    SetWindowPos(older, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(taskbar, GW_CHILD), newer);
    // An owned window is not itself answered with its owner's other windows.
    EXPECT_EQ(GetWindow(newer, GW_CHILD), 0u);

    DestroyWindow(newer);
    EXPECT_EQ(GetWindow(taskbar, GW_CHILD), older);

    HWND child = add(hh, u"Button", 0, taskbar);
    EXPECT_EQ(GetWindow(taskbar, GW_CHILD), child);
}

}  // namespace
