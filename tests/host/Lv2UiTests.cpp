/*
    The LV2 UI module as a host loads it: dlopen, its descriptor, an instance embedded in
    a window of the host's (ui:parent) on a (virtual) X display, port events in, idle
    calls, and port values out when a control moves. No JUCE in this test: it is the
    host's side only. Needs a display; scripts/test gives it Xvfb.
*/
#include "PanelGeometry.h"

#include <gtest/gtest.h>

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

// After gtest: Xlib defines macros (None, Bool, Status) that clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
const char* const stereoUri = "https://vellmora-audio.com/plugins/quorvane";
const char* const uiUri = "https://vellmora-audio.com/plugins/quorvane#ui";

// Port indices of the stereo plug-in.
constexpr uint32_t attackPort = 4, limitPort = 7, gainLowPort = 11, gainHighPort = 12;

/** What a host keeps for one UI: the values it wrote, its size requests. */
struct HostSide
{
    std::vector<std::pair<uint32_t, float>> writes;
    int width = 0, height = 0;
    std::map<std::string, LV2_URID> urids;

    static void write (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        auto& self = *static_cast<HostSide*> (controller);
        EXPECT_EQ (size, sizeof (float));
        EXPECT_EQ (protocol, 0u);
        self.writes.emplace_back (port, *static_cast<const float*> (buffer));
    }

    static int resize (LV2UI_Feature_Handle handle, int w, int h)
    {
        auto& self = *static_cast<HostSide*> (handle);
        self.width = w;
        self.height = h;
        return 0;
    }

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<HostSide*> (handle)->urids;
        return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
    }
};

struct UiModule
{
    UiModule()
        : library (dlopen (QUORVANE_LV2_UI_MODULE, RTLD_NOW | RTLD_LOCAL))
    {
        if (library != nullptr)
            if (auto* entry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor")))
                descriptor = entry (0);
    }

    ~UiModule()
    {
        if (library != nullptr)
            dlclose (library);
    }

    void* library;
    const LV2UI_Descriptor* descriptor = nullptr;
};

/** One UI instance in a parent window of ours, with the host's features. */
struct OpenUi
{
    OpenUi (Display* displayToUse, const LV2UI_Descriptor& uiDescriptor, const char* pluginUri = stereoUri)
        : display (displayToUse), descriptor (uiDescriptor)
    {
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1100, 760, 0, 0, 0);

        // A host's toolkit names the window manager protocols of its windows. JUCE sets
        // them on its window only if the server knows them, and a bare X server knows
        // them only once a client has named them.
        auto deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols (display, parent, &deleteWindow, 1);
        XMapRaised (display, parent);
        XSync (display, False);

        LV2UI_Resize resize { &host, HostSide::resize };
        LV2_URID_Map map { &host, HostSide::map };
        const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
        const LV2_Feature resizeFeature { LV2_UI__resize, &resize };
        const LV2_Feature mapFeature { LV2_URID__map, &map };
        const LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
        const LV2_Feature* features[] = { &parentFeature, &resizeFeature, &mapFeature, &idleFeature, nullptr };

        handle = descriptor.instantiate (&descriptor, pluginUri, QUORVANE_LV2_BUNDLE "/", HostSide::write, &host, &widget, features);

        if (handle != nullptr)
            idleInterface = static_cast<const LV2UI_Idle_Interface*> (descriptor.extension_data (LV2_UI__idleInterface));
    }

    ~OpenUi()
    {
        if (handle != nullptr)
            descriptor.cleanup (handle);

        XDestroyWindow (display, parent);
        XSync (display, False);
    }

    void portEvent (uint32_t port, float value) { descriptor.port_event (handle, port, sizeof (float), 0, &value); }

    /** Idle calls for a while, as a host's UI thread makes them (about 60 a second). */
    void idleFor (int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

        while (std::chrono::steady_clock::now() < end)
        {
            ASSERT_EQ (idleInterface->idle (handle), 0);
            std::this_thread::sleep_for (std::chrono::milliseconds (15));
        }
    }

    /** The UI's window, as the X server has it. */
    XWindowAttributes attributes()
    {
        XWindowAttributes a {};
        XGetWindowAttributes (display, (Window) reinterpret_cast<uintptr_t> (widget), &a);
        return a;
    }

    /** The pixels of a rectangle of the UI's window. */
    std::vector<unsigned long> pixels (int x, int y, int w, int h)
    {
        std::vector<unsigned long> result;
        auto* image = XGetImage (display, (Window) reinterpret_cast<uintptr_t> (widget), x, y, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap);

        if (image == nullptr)
            return result;

        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                result.push_back (XGetPixel (image, i, j));

        XDestroyImage (image);
        return result;
    }

    /** A left click at a point of the UI's window, through the X server. */
    void click (int x, int y)
    {
        int rootX = 0, rootY = 0;
        Window child {};
        XTranslateCoordinates (display, (Window) reinterpret_cast<uintptr_t> (widget), DefaultRootWindow (display), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent (display, -1, rootX, rootY, CurrentTime);
        XSync (display, False);
        idleFor (100);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XSync (display, False);
        idleFor (60);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XSync (display, False);
        idleFor (150);
    }

    Display* display;
    const LV2UI_Descriptor& descriptor;
    HostSide host;
    Window parent {};
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle handle = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
};

struct Lv2Ui : ::testing::Test
{
    void SetUp() override
    {
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            GTEST_SKIP() << "no X display (scripts/test runs the tests under Xvfb)";

        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        hasXTest = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor);

        // On a desktop the window manager has named these; on a bare X server nobody
        // has, and JUCE asks for some of them only if they exist.
        for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE", "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_FRAME_EXTENTS", "_NET_WORKAREA" })
            XInternAtom (display, name, False);

        XSync (display, False);

        // Hosts' toolkits report X errors instead of exiting, as Xlib's own handler does.
        XSetErrorHandler ([] (Display*, XErrorEvent* error)
                          {
                              ADD_FAILURE() << "X error " << (int) error->error_code << " in request " << (int) error->request_code;
                              return 0; });
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Display* display = nullptr;
    bool hasXTest = false;
    UiModule module;
};

int childrenOf (Display* display, Window window)
{
    Window root {}, parent {};
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree (display, window, &root, &parent, &children, &count);

    if (children != nullptr)
        XFree (children);

    return (int) count;
}
} // namespace

TEST_F (Lv2Ui, TheModuleDescribesOneX11UiAndRefusesOtherPlugins)
{
    ASSERT_NE (module.library, nullptr) << dlerror();
    ASSERT_NE (module.descriptor, nullptr);
    EXPECT_STREQ (module.descriptor->URI, uiUri);

    auto* entry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (module.library, "lv2ui_descriptor"));
    EXPECT_EQ (entry (1), nullptr);
    EXPECT_NE (module.descriptor->extension_data (LV2_UI__idleInterface), nullptr);
    EXPECT_NE (module.descriptor->extension_data (LV2_UI__resize), nullptr);

    OpenUi other (display, *module.descriptor, "urn:another:plugin");
    EXPECT_EQ (other.handle, nullptr);
}

TEST_F (Lv2Ui, OpensInTheHostsWindowAtTheEditorsSizeAndClosesWithoutATrace)
{
    ASSERT_NE (module.descriptor, nullptr);

    // Opened and closed repeatedly, as a user does; each time the window goes with it.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        OpenUi ui (display, *module.descriptor);
        ASSERT_NE (ui.handle, nullptr);
        ASSERT_NE (ui.widget, nullptr);
        ASSERT_NE (ui.idleInterface, nullptr);

        // Initial port values, as hosts send them.
        for (uint32_t port = 4; port <= 12; ++port)
            ui.portEvent (port, port == 9 ? 1.0f : 0.0f);

        ui.idleFor (200);

        EXPECT_EQ (ui.host.width, 1024);
        EXPECT_EQ (ui.host.height, 680);

        const auto a = ui.attributes();
        EXPECT_EQ (a.width, 1024);
        EXPECT_EQ (a.height, 680);
        EXPECT_EQ (a.map_state, IsViewable);
        EXPECT_EQ (childrenOf (display, ui.parent), 1);

        // Values the host sends are shown, never written back.
        ui.portEvent (attackPort, 55.0f);
        ui.portEvent (limitPort, 1.0f);
        ui.idleFor (100);
        EXPECT_TRUE (ui.host.writes.empty()) << "wrote port " << ui.host.writes.front().first;

        ui.descriptor.cleanup (ui.handle);
        ui.handle = nullptr;
        XSync (display, False);
        EXPECT_EQ (childrenOf (display, ui.parent), 0) << "the UI's window outlived it";
    }
}

TEST_F (Lv2Ui, AClickOnASwitchWritesItsPortAndTheMeterFollowsItsPorts)
{
    ASSERT_NE (module.descriptor, nullptr);

    if (! hasXTest)
        GTEST_SKIP() << "the X server has no XTEST extension to click with";

    OpenUi ui (display, *module.descriptor);
    ASSERT_NE (ui.handle, nullptr);

    for (uint32_t port = 4; port <= 12; ++port)
        ui.portEvent (port, port == 9 ? 1.0f : 0.0f);

    ui.idleFor (300);

    // The middle of the Limit switch (drawn at half size), now off.
    constexpr auto& limitArea = PanelGeometry::limitSwitch.area;
    ui.click ((int) (limitArea.x + limitArea.width / 2) / 2, (int) (limitArea.y + limitArea.height / 2) / 2);
    ASSERT_FALSE (ui.host.writes.empty()) << "a click on the Limit switch wrote no port";
    EXPECT_EQ (ui.host.writes.back(), (std::pair<uint32_t, float> { limitPort, 1.0f }));

    // The meter's LEDs light with the gain change the meter ports report, and go dark
    // again when it is gone. Their window pixels: the LEDs at half size.
    const auto& first = PanelGeometry::meterLeds[0];
    auto left = first.x, top = first.y, right = first.x + first.width, bottom = first.y + first.height;

    for (const auto& led : PanelGeometry::meterLeds)
    {
        left = std::min (left, led.x);
        top = std::min (top, led.y);
        right = std::max (right, led.x + led.width);
        bottom = std::max (bottom, led.y + led.height);
    }

    const auto meterPixels = [&]
    {
        const auto x = (int) std::floor (left / 2), y = (int) std::floor (top / 2);
        return ui.pixels (x, y, (int) std::ceil (right / 2) - x, (int) std::ceil (bottom / 2) - y);
    };

    const auto dark = meterPixels();
    ui.portEvent (gainLowPort, -1.0f);
    ui.portEvent (gainHighPort, 9.0f);
    ui.idleFor (150);
    EXPECT_NE (meterPixels(), dark) << "the meter did not show the gain change";

    for (int tick = 0; tick < 60; ++tick)
    {
        ui.portEvent (gainLowPort, 0.0f);
        ui.portEvent (gainHighPort, 0.0f);
        ui.idleFor (30);
    }

    EXPECT_EQ (meterPixels(), dark) << "the meter did not fall back";
}
