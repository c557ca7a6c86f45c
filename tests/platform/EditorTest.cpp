// The editor property through the host library: the recorder plug-in's editor painted into PNG files
// (read back with libpng), its refusals, and its window where there is a display.

#include "TestSupport.h"

#include "support/PngPicture.h"
#include "support/SlowWindowManager.h"
#include "support/VirtualDisplay.h"
#include "support/WindowFrame.h"
#include "support/RealPointer.h"     // after every other header: Xlib's macros

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <thread>

namespace
{

using namespace platformtest;
namespace fs = std::filesystem;

// The recorder editor's picture (tests/platform/plugin/RecorderPlugin.cpp).
constexpr uint32_t leftColour = 0xff204080, rightColour = 0xffc03010;
constexpr uint32_t updateMarkColour = 0xffffd000, tickMarkColour = 0xff00c040, gestureMarkColour = 0xff8000ff;
constexpr uint32_t openWidth = 320, openHeight = 180;

using testsupport::Picture;
using testsupport::readPng;

std::string hex (uint32_t colour)
{
    char text[16];
    std::snprintf (text, sizeof (text), "%08x", colour);
    return text;
}

/** Whether an X server answers at DISPLAY. */
bool serverAnswers()
{
    auto* display = XOpenDisplay (nullptr);
    if (display != nullptr)
        XCloseDisplay (display);
    return display != nullptr;
}

/** The window's WM_CLASS: its instance name and class. */
std::pair<std::string, std::string> classOf (Display* display, Window window)
{
    XClassHint hint {};
    if (! XGetClassHint (display, window, &hint))
        return {};
    std::pair<std::string, std::string> names { hint.res_name != nullptr ? hint.res_name : "", hint.res_class != nullptr ? hint.res_class : "" };
    XFree (hint.res_name);
    XFree (hint.res_class);
    return names;
}

/** Whether the window, with the frame the window manager says it put around it, lies in the area
    (x, y, width, height) and in its middle: the frame as far from the left edge as from the right,
    and from the top as from the bottom, give or take the odd pixel that cannot be shared. */
::testing::AssertionResult framedAndCentred (const testsupport::WindowFrame::Placement& placed,
                                             const testsupport::WindowFrame::Extents& frame, int x, int y, int width, int height)
{
    const long left = placed.x - frame.left - x, right = (x + width) - (placed.x + placed.width + frame.right);
    const long top = placed.y - frame.top - y, bottom = (y + height) - (placed.y + placed.height + frame.bottom);
    if (left >= 0 && right >= 0 && top >= 0 && bottom >= 0 && std::abs (left - right) <= 1 && std::abs (top - bottom) <= 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the framed window lies " << left << " from the left, " << right << " from the right, "
                                         << top << " from the top and " << bottom << " from the bottom (window "
                                         << placed.width << "x" << placed.height << " at " << placed.x << "," << placed.y
                                         << ", frame " << frame.left << "," << frame.right << "," << frame.top << "," << frame.bottom << ")";
}

class Editor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orlith-editor-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        folder = pattern;
        ask (instance, "events");     // start with an empty log
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all (folder, ignored);
    }

    /** A refusal's status; 0 when the call went through. */
    static int32_t statusOf (const std::function<void()>& call)
    {
        try
        {
            call();
        }
        catch (const host::Error& e)
        {
            return e.status();
        }
        return 0;
    }

    std::vector<std::string> editorEvents (host::Instance& asking)
    {
        std::vector<std::string> result;
        for (auto& name : eventNames (ask (asking, "events")))
            if (name.rfind ("editor", 0) == 0 || name == "processor destroyed")
                result.push_back (name);
        return result;
    }

    /** An X server of the test's own, named in DISPLAY for the component in this process and the
        test's helpers: the window tests reach no other. */
    ::testing::AssertionResult startDisplay (testsupport::VirtualDisplay::Setup setup = {})
    {
        screen = std::make_unique<testsupport::VirtualDisplay> (setup);
        if (! screen->ready())
            return ::testing::AssertionFailure() << "no virtual X server (Xvfb" << (setup.windowManager.empty() ? "" : ", " + setup.windowManager) << ")";
        setenv ("DISPLAY", screen->name().c_str(), 1);
        return ::testing::AssertionSuccess();
    }

    /** Runs the message loop until the window manager has told the window's frame and the window
        has stayed where it is for a moment (at most a few seconds): where it settled, and its frame. */
    std::pair<std::optional<testsupport::WindowFrame::Placement>, std::optional<testsupport::WindowFrame::Extents>>
        settle (testsupport::WindowFrame& manager, Window window)
    {
        auto placed = manager.placement (window);
        auto frame = manager.frameOf (window);
        auto still = std::chrono::steady_clock::now();
        const auto deadline = still + std::chrono::seconds (5);
        while (std::chrono::steady_clock::now() < deadline)
        {
            component.dispatchMessages (20);
            const auto now = manager.placement (window);
            frame = manager.frameOf (window);
            if (! now || ! placed || now->x != placed->x || now->y != placed->y || now->width != placed->width || now->height != placed->height)
                still = std::chrono::steady_clock::now();
            placed = now;
            if (frame && std::chrono::steady_clock::now() - still > std::chrono::milliseconds (300))
                break;
        }
        return { placed, frame };
    }

    std::unique_ptr<testsupport::VirtualDisplay> screen;     // goes after the component's window
    host::Component component { recorderPath() };
    host::Instance instance { component };
    fs::path folder;
};

TEST_F (Editor, PaintsTheEditorsPictureAtTheAskedSize)
{
    const auto path = folder / "editor.png";
    const auto size = instance.renderEditorToPng (path.string(), 401, 300);
    EXPECT_EQ (size.width, 401u);
    EXPECT_EQ (size.height, 300u);

    const auto picture = readPng (path);
    ASSERT_TRUE (picture.has_value());
    ASSERT_EQ (picture->width, 401u);
    ASSERT_EQ (picture->height, 300u);

    // Left half and right half meet at width / 2; the far corner shows the whole size was painted.
    EXPECT_EQ (hex (picture->pixel (40, 150)), hex (leftColour));
    EXPECT_EQ (hex (picture->pixel (199, 299)), hex (leftColour));
    EXPECT_EQ (hex (picture->pixel (200, 0)), hex (rightColour));
    EXPECT_EQ (hex (picture->pixel (400, 299)), hex (rightColour));
    // The update the editor posted when it was made ran before it was painted.
    EXPECT_EQ (hex (picture->pixel (3, 3)), hex (updateMarkColour));
}

TEST_F (Editor, TheMessageLoopRunsWithTheEditorForTheSettleTime)
{
    const auto path = folder / "settled.png";
    instance.renderEditorToPng (path.string(), 300, 200, 400);

    const auto picture = readPng (path);
    ASSERT_TRUE (picture.has_value());
    EXPECT_EQ (hex (picture->pixel (20, 3)), hex (tickMarkColour)) << "the editor's 50 ms timer did not run";
    EXPECT_EQ (hex (picture->pixel (3, 3)), hex (updateMarkColour));
}

TEST_F (Editor, AGestureReachesThePaintedEditorBeforeItIsPainted)
{
    const auto path = folder / "gesture.png";
    host::Instance::Gesture gesture { "markEditor", {}, {} };
    instance.renderEditorToPng (path.string(), 300, 200, 0, &gesture);
    EXPECT_TRUE (gesture.result.ok);
    EXPECT_EQ (gesture.result.reply, "gesture 1");
    const auto picture = readPng (path);
    ASSERT_TRUE (picture.has_value());
    EXPECT_EQ (hex (picture->pixel (40, 3)), hex (gestureMarkColour));

    // Without an editor the command is refused; with one whose command is refused the picture is
    // painted all the same, without the gesture's mark.
    EXPECT_FALSE (instance.command ("markEditor").ok);
    host::Instance::Gesture unknown { "noSuchGesture", { "x" }, {} };
    instance.renderEditorToPng (path.string(), 300, 200, 0, &unknown);
    EXPECT_FALSE (unknown.result.ok);
    const auto plain = readPng (path);
    ASSERT_TRUE (plain.has_value());
    EXPECT_EQ (hex (plain->pixel (40, 3)), hex (leftColour));
}

TEST_F (Editor, SizesStayWithinTheEditorsLimits)
{
    struct Case { uint32_t width, height, expectedWidth, expectedHeight; };
    const Case cases[] = {
        { 50, 20, 200, 100 },          // below the minimum
        { 5000, 5000, 1000, 800 },     // above the maximum
        { 640, 90, 640, 100 },         // one side out of range
        { 1000, 800, 1000, 800 },      // the limits themselves
        { 0, 0, openWidth, openHeight } // the size it opens at
    };

    int index = 0;
    for (auto& c : cases)
    {
        const auto path = folder / ("size" + std::to_string (index++) + ".png");
        const auto size = instance.renderEditorToPng (path.string(), c.width, c.height);
        EXPECT_EQ (size.width, c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ (size.height, c.expectedHeight) << c.width << "x" << c.height;

        const auto picture = readPng (path);
        ASSERT_TRUE (picture.has_value()) << path;
        EXPECT_EQ (picture->width, c.expectedWidth);
        EXPECT_EQ (picture->height, c.expectedHeight);
    }
}

TEST_F (Editor, APictureLeavesTheSizeTheEditorKeepsAsItWas)
{
    // The painted editor goes back to the size it opened at before it is deleted, so the size it
    // keeps for its next window is the person's, not the picture's.
    instance.renderEditorToPng ((folder / "a.png").string(), 500, 250);
    EXPECT_EQ (editorEvents (instance), (std::vector<std::string> { "editor created 320x180", "editor destroyed 320x180" }));
    ask (instance, "setEditorSize", { "700", "400" });
    instance.renderEditorToPng ((folder / "b.png").string(), 1000, 800);
    EXPECT_EQ (editorEvents (instance), (std::vector<std::string> { "editor created 700x400", "editor destroyed 700x400" }));

    // The next editor opens at the kept size; so does one whose painting is refused.
    EXPECT_EQ (statusOf ([&] { instance.renderEditorToPng ((folder / "none" / "c.png").string(), 300, 200); }), au::fileNotWritten);
    const auto size = instance.renderEditorToPng ((folder / "d.png").string());
    EXPECT_EQ (size.width, 700u);
    EXPECT_EQ (size.height, 400u);
    EXPECT_EQ (editorEvents (instance), (std::vector<std::string> { "editor created 700x400", "editor destroyed 700x400",
                                                                    "editor created 700x400", "editor destroyed 700x400" }));
}

TEST_F (Editor, AProcessorWithoutAnEditorRefusesEveryAction)
{
    ask (instance, "setHasEditor", { "0" });
    const auto path = folder / "none.png";

    try
    {
        instance.renderEditorToPng (path.string(), 300, 200);
        FAIL() << "a processor without an editor painted one";
    }
    catch (const host::Error& e)
    {
        EXPECT_EQ (e.status(), au::noEditor);
        EXPECT_NE (std::string (e.what()).find ("the plug-in has no editor"), std::string::npos) << e.what();
    }
    EXPECT_EQ (statusOf ([&] { instance.openEditorWindow(); }), au::noEditor);
    EXPECT_EQ (statusOf ([&] { instance.closeEditorWindow(); }), au::noEditor);
    EXPECT_FALSE (fs::exists (path));
    EXPECT_TRUE (editorEvents (instance).empty());
}

TEST_F (Editor, MalformedRequestsAreRefused)
{
    const auto path = (folder / "bad.png").string();
    EXPECT_EQ (statusOf ([&] { instance.renderEditorToPng ("", 300, 200); }), au::invalidPropertyValue);
    EXPECT_EQ (statusOf ([&] { instance.renderEditorToPng (path, 300, 0); }), au::invalidPropertyValue);
    EXPECT_EQ (statusOf ([&] { instance.renderEditorToPng (path, 0, 200); }), au::invalidPropertyValue);

    au::EditorRequest request;
    request.action = 99;
    uint32_t size = sizeof (request);
    EXPECT_EQ (instance.getProperty (au::property::editor, au::Scope::global, 0, &request, &size), au::invalidPropertyValue);
    size = sizeof (request) - 1;
    request.action = au::EditorRequest::renderPng;
    request.path = path.c_str();
    EXPECT_EQ (instance.getProperty (au::property::editor, au::Scope::global, 0, &request, &size), au::invalidPropertySize);
    EXPECT_EQ (instance.setProperty (au::property::editor, au::Scope::global, 0, &request, sizeof (request)), au::propertyNotWritable);

    // A gesture without its operation, or with arguments it does not give.
    au::CommandRequest command;
    request.command = &command;
    size = sizeof (request);
    EXPECT_EQ (instance.getProperty (au::property::editor, au::Scope::global, 0, &request, &size), au::invalidPropertyValue);
    command.operation = "markEditor";
    command.argumentCount = 1;
    EXPECT_EQ (instance.getProperty (au::property::editor, au::Scope::global, 0, &request, &size), au::invalidPropertyValue);

    EXPECT_FALSE (fs::exists (path));
    EXPECT_TRUE (editorEvents (instance).empty()) << "a refused request made an editor";
}

TEST_F (Editor, OnlyTheMessageThreadMayAsk)
{
    int32_t status = 0;
    std::thread other ([&] { status = statusOf ([&] { instance.renderEditorToPng ((folder / "x.png").string(), 300, 200); }); });
    other.join();
    EXPECT_EQ (status, au::notMessageThread);
    EXPECT_FALSE (fs::exists (folder / "x.png"));
}

TEST_F (Editor, AFileThatCannotBeWrittenIsReportedAndAnOldOneIsReplacedWhole)
{
    const auto missing = folder / "no-such-folder" / "editor.png";
    EXPECT_EQ (statusOf ([&] { instance.renderEditorToPng (missing.string(), 300, 200); }), au::fileNotWritten);
    EXPECT_FALSE (fs::exists (missing.parent_path()));
    EXPECT_EQ (statusOf ([&] { instance.renderEditorToPng (folder.string(), 300, 200); }), au::fileNotWritten);
    // The editor was deleted all the same.
    EXPECT_EQ (editorEvents (instance), (std::vector<std::string> { "editor created 320x180", "editor destroyed 320x180",
                                                                    "editor created 320x180", "editor destroyed 320x180" }));

    const auto path = folder / "old.png";
    {
        std::ofstream old (path, std::ios::binary);
        old << std::string (100000, 'x');     // longer than the picture
    }
    instance.renderEditorToPng (path.string(), 300, 200);
    const auto picture = readPng (path);
    ASSERT_TRUE (picture.has_value());
    EXPECT_EQ (picture->width, 300u);
    EXPECT_LT (fs::file_size (path), 100000u);

    std::vector<std::string> left;
    for (auto& entry : fs::directory_iterator (folder))
        left.push_back (entry.path().filename().string());
    EXPECT_EQ (left, (std::vector<std::string> { "old.png" })) << "a temporary file was left behind";
}

TEST_F (Editor, WithoutADisplayNoWindowOpens)
{
    if (serverAnswers())
        GTEST_SKIP() << "an X server answers at DISPLAY";

    EXPECT_EQ (statusOf ([&] { instance.openEditorWindow(); }), au::noDisplay);
    EXPECT_TRUE (editorEvents (instance).empty());
    // Painting needs no display.
    EXPECT_EQ (instance.renderEditorToPng ((folder / "headless.png").string(), 300, 200).width, 300u);
}

TEST_F (Editor, TheWindowOpensOnceClosesAndGoesBeforeItsProcessor)
{
    ASSERT_TRUE (startDisplay());

    // The server may run no window manager: nothing has made the atoms a window manager makes.
    auto size = instance.openEditorWindow();
    EXPECT_EQ (size.width, openWidth);
    EXPECT_EQ (size.height, openHeight);
    component.dispatchMessages (100);
    size = instance.openEditorWindow();     // open already: the same window
    EXPECT_EQ (size.width, openWidth);
    EXPECT_EQ (statusOf ([&] { instance.renderEditorToPng ((folder / "w.png").string(), 300, 200); }), au::editorInWindow);
    EXPECT_EQ (editorEvents (instance), (std::vector<std::string> { "editor created 320x180" }));

    // On the display: the window shows the editor's picture, and a click of the pointer reaches the editor.
    testsupport::RealPointer pointer;
    ASSERT_TRUE (pointer.ready()) << "no XTest on the X display";
    const auto window = pointer.waitForWindow ((int) openWidth, (int) openHeight, (int) openWidth, (int) openHeight, std::chrono::seconds (10));
    ASSERT_TRUE (window.has_value()) << "no window of 320x180 is shown";

    const auto waitFor = [&] (const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! done() && std::chrono::steady_clock::now() < deadline)
            component.dispatchMessages (20);
        return done();
    };
    std::optional<uint32_t> left, right;
    EXPECT_TRUE (waitFor ([&]
    {
        left = pointer.pixel (*window, 40, 120);
        right = pointer.pixel (*window, 300, 120);
        return left == leftColour && right == rightColour;
    })) << "left " << hex (left.value_or (0)) << ", right " << hex (right.value_or (0));

    // Every click reaches the editor with the pointer at rest after it: nothing but the click tells
    // the window. The hand clicks while the message thread works: the editor is busy for 120 ms of
    // every tick and then asks the server a question, as a slow paint does, so a click that arrives
    // during that work is read off the connection with the answer.
    ask (instance, "setEditorBusy", { "120" });
    for (const auto& [x, y] : { std::pair { 100, 50 }, std::pair { 260, 40 }, std::pair { 30, 150 }, std::pair { 200, 100 } })
    {
        std::atomic<bool> clicked { false };
        std::thread hand ([&, x = x, y = y] { clicked = pointer.click (*window, x, y); });
        std::vector<std::string> clicks;
        const bool reached = waitFor ([&]
        {
            for (auto& name : editorEvents (instance))
                clicks.push_back (name);
            return ! clicks.empty();
        });
        hand.join();
        ASSERT_TRUE (clicked);
        EXPECT_TRUE (reached) << "the click at " << x << "," << y << " did not reach the editor";
        EXPECT_EQ (clicks, (std::vector<std::string> { "editor clicked at " + std::to_string (x) + "," + std::to_string (y) }));
    }
    ask (instance, "setEditorBusy", { "0" });

    instance.closeEditorWindow();
    instance.closeEditorWindow();           // closed already: nothing
    EXPECT_EQ (editorEvents (instance), (std::vector<std::string> { "editor destroyed 320x180" }));
    EXPECT_EQ (instance.renderEditorToPng ((folder / "after.png").string(), 300, 200).width, 300u);

    // Closing an instance with its window open deletes the editor before the processor.
    host::Instance observer (component);
    {
        host::Instance windowed (component);
        windowed.openEditorWindow();
        component.dispatchMessages (50);
        ask (observer, "events");
    }
    component.dispatchMessages (50);
    EXPECT_EQ (editorEvents (observer), (std::vector<std::string> { "editor destroyed 320x180", "processor destroyed" }));
}

TEST_F (Editor, TheWindowKeepsTheEditorsLimitsWhateverItsFrame)
{
    ASSERT_TRUE (startDisplay());

    instance.openEditorWindow();
    component.dispatchMessages (100);
    testsupport::RealPointer pointer;
    testsupport::WindowFrame manager;
    ASSERT_TRUE (pointer.ready() && manager.ready()) << "cannot connect to the X display";
    const auto window = pointer.waitForWindow ((int) openWidth, (int) openHeight, (int) openWidth, (int) openHeight, std::chrono::seconds (10));
    ASSERT_TRUE (window.has_value()) << "no window of 320x180 is shown";

    // The recorder editor's limits, for the editor alone (a window manager's frame is outside them).
    const testsupport::SizeLimits editorLimits { 200, 100, 1000, 800 };
    // Named as desktop programs name their windows: the program, and the plug-in as its class.
    EXPECT_EQ (classOf (screen->x(), *window), (std::pair<std::string, std::string> { "platform_tests", "Recorder" }));
    auto limits = manager.sizeLimits (*window);
    ASSERT_TRUE (limits.has_value()) << "the window gives no size limits";
    EXPECT_TRUE (*limits == editorLimits) << limits->minWidth << "x" << limits->minHeight << ".." << limits->maxWidth << "x" << limits->maxHeight;

    // A frame of 2 x 25 pixels, then a move, as a window manager that frames the window does.
    manager.frame (*window, 1, 1, 25, 0);
    component.dispatchMessages (500);
    limits = manager.sizeLimits (*window);
    ASSERT_TRUE (limits.has_value());
    EXPECT_TRUE (*limits == editorLimits) << "with a frame: " << limits->minWidth << "x" << limits->minHeight << ".."
                                          << limits->maxWidth << "x" << limits->maxHeight;

    instance.closeEditorWindow();
}

TEST_F (Editor, TheWindowOpensWithinTheUsableAreaOfTheScreen)
{
    ASSERT_TRUE (startDisplay());

    // A desktop whose panels leave 600 x 400 pixels at 100, 50, and an editor that kept a size
    // larger than that (saved on a larger screen).
    testsupport::RealPointer pointer;
    testsupport::WindowFrame manager;
    ASSERT_TRUE (pointer.ready() && manager.ready()) << "cannot connect to the X display";
    manager.workArea (100, 50, 600, 400);
    ask (instance, "setEditorSize", { "900", "700" });

    // It opens at the largest size that fits, all of it in that area.
    auto size = instance.openEditorWindow();
    EXPECT_EQ (size.width, 600u);
    EXPECT_EQ (size.height, 400u);
    component.dispatchMessages (100);
    auto window = pointer.waitForWindow (600, 400, 600, 400, std::chrono::seconds (10));
    ASSERT_TRUE (window.has_value()) << "no window of 600x400 is shown";
    auto placed = manager.placement (*window);
    ASSERT_TRUE (placed.has_value());
    EXPECT_EQ (placed->x, 100);
    EXPECT_EQ (placed->y, 50);

    // A frame of 2 pixels and a title bar of 25, as a window manager adds once the window is
    // shown: the window gets smaller, so that the frame fits in the area too.
    manager.frame (*window, 2, 2, 25, 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (std::chrono::steady_clock::now() < deadline && (! (placed = manager.placement (*window)) || placed->width != 596))
        component.dispatchMessages (20);
    ASSERT_TRUE (placed.has_value());
    EXPECT_EQ (placed->width, 596);
    EXPECT_EQ (placed->height, 373);
    // Without a window manager the window itself stands where its frame would.
    EXPECT_GE (placed->x, 100);
    EXPECT_GE (placed->y, 50);
    EXPECT_LE (placed->x + placed->width + 4, 700);
    EXPECT_LE (placed->y + placed->height + 27, 450);
    instance.closeEditorWindow();
    // The size it took to fit this screen is not the one it keeps.
    EXPECT_EQ (editorEvents (instance), (std::vector<std::string> { "editor created 900x700", "editor destroyed 900x700" }));

    // A size that fits opens as it is, in the middle of the area.
    ask (instance, "setEditorSize", { "300", "200" });
    size = instance.openEditorWindow();
    EXPECT_EQ (size.width, 300u);
    EXPECT_EQ (size.height, 200u);
    component.dispatchMessages (100);
    window = pointer.waitForWindow (300, 200, 300, 200, std::chrono::seconds (10));
    ASSERT_TRUE (window.has_value()) << "no window of 300x200 is shown";
    placed = manager.placement (*window);
    ASSERT_TRUE (placed.has_value());
    EXPECT_EQ (placed->x, 250);
    EXPECT_EQ (placed->y, 150);

    // A frame that arrives once the window is shown, and fits in the area with it: the window is
    // left where it is (the window manager's own move of one pixel aside).
    manager.frame (*window, 2, 2, 25, 2);
    component.dispatchMessages (500);
    placed = manager.placement (*window);
    ASSERT_TRUE (placed.has_value());
    EXPECT_EQ (placed->x, 251);
    EXPECT_EQ (placed->y, 150);
    instance.closeEditorWindow();
}

TEST_F (Editor, TheWindowOpensOnTheMonitorUnderThePointer)
{
    // One screen of 2720x1080 shown by two monitors: 1920x1080, and 800x600 to its right.
    ASSERT_TRUE (startDisplay ({ "", 2720, 1080 }));
    testsupport::RealPointer pointer;
    testsupport::WindowFrame manager;
    ASSERT_TRUE (pointer.ready() && manager.ready()) << "cannot connect to the X display";
    ASSERT_TRUE (manager.monitor ("LEFT", 0, 0, 1920, 1080) && manager.monitor ("RIGHT", 1920, 0, 800, 600));
    ask (instance, "setEditorSize", { "900", "700" });

    struct Case { int pointerX, pointerY; testsupport::WindowFrame::Placement expected; };
    const Case cases[] = {
        { 2300, 300, { 1920, 0, 800, 600 } },     // the small monitor: all of it, at the largest size that fits
        { 100, 100, { 510, 190, 900, 700 } },     // the large one: the kept size, centred
    };
    for (const auto& c : cases)
    {
        pointer.moveTo (c.pointerX, c.pointerY);
        const auto size = instance.openEditorWindow();
        EXPECT_EQ (size.width, (uint32_t) c.expected.width);
        EXPECT_EQ (size.height, (uint32_t) c.expected.height);
        component.dispatchMessages (100);
        const auto window = pointer.waitForWindow (c.expected.width, c.expected.height, c.expected.width, c.expected.height,
                                                   std::chrono::seconds (10));
        ASSERT_TRUE (window.has_value()) << "no window of " << c.expected.width << "x" << c.expected.height << " is shown";
        const auto placed = manager.placement (*window);
        ASSERT_TRUE (placed.has_value());
        EXPECT_EQ (placed->x, c.expected.x) << "pointer at " << c.pointerX << "," << c.pointerY;
        EXPECT_EQ (placed->y, c.expected.y) << "pointer at " << c.pointerX << "," << c.pointerY;
        instance.closeEditorWindow();
    }
    EXPECT_EQ (editorEvents (instance), (std::vector<std::string> { "editor created 900x700", "editor destroyed 900x700",
                                                                    "editor created 900x700", "editor destroyed 900x700" }));
}

TEST_F (Editor, TheWindowKeepsASizeThePersonDraggedToAndNoOther)
{
    ASSERT_TRUE (startDisplay());
    testsupport::RealPointer pointer;
    testsupport::WindowFrame manager;
    ASSERT_TRUE (pointer.ready() && manager.ready()) << "cannot connect to the X display";
    pointer.moveTo (5, 5);     // on the bare desktop, away from the window

    // Other sizes from outside: as a tiling window manager imposes one, or as the window manager
    // gives while the person drags the frame with the button held, its last size of the drag
    // perhaps just after the button went up.
    struct Case { const char* what; bool held, lastAfterRelease; const char* kept; };
    const Case cases[] = {
        { "imposed", false, false, "300x200" },
        { "dragged", true, false, "500x300" },
        { "dragged, the last size told after the release", true, true, "520x310" },
    };
    for (const auto& c : cases)
    {
        ask (instance, "setEditorSize", { "300", "200" });
        instance.openEditorWindow();
        component.dispatchMessages (100);
        const auto window = pointer.waitForWindow (300, 200, 300, 200, std::chrono::seconds (10));
        ASSERT_TRUE (window.has_value()) << c.what << ": no window of 300x200 is shown";
        const auto resizeTo = [&] (int width, int height)
        {
            manager.resize (*window, width, height);
            const auto wanted = std::to_string (width) + "x" + std::to_string (height);
            std::string size;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            while (std::chrono::steady_clock::now() < deadline && size != wanted)
            {
                component.dispatchMessages (20);
                size = instance.command ("editorSize").reply;
            }
            return size;
        };

        if (c.held)
            pointer.hold (true);
        EXPECT_EQ (resizeTo (500, 300), "500x300") << c.what << ": the editor did not follow its window";
        if (c.held)
            pointer.hold (false);
        if (c.lastAfterRelease)
            EXPECT_EQ (resizeTo (520, 310), "520x310") << c.what << ": the editor did not follow its window";
        instance.closeEditorWindow();
        EXPECT_EQ (editorEvents (instance), (std::vector<std::string> { "editor created 300x200",
                                                                        std::string ("editor destroyed ") + c.kept }))
            << c.what;
    }
}

TEST_F (Editor, UnderAWindowManagerTheFramedWindowOpensCentredWithinTheScreen)
{
    // openbox at 1366x768 tells the frame it will add before the window is shown, and puts the
    // frame's top left where the window asks to be: the window, frame and all, opens in the middle
    // of the screen, at the size it kept when that fits and else at the largest size that does.
    ASSERT_TRUE (startDisplay ({ "openbox", 1366, 768 }));
    testsupport::WindowFrame manager;
    ASSERT_TRUE (manager.ready()) << "cannot connect to the X display";

    struct Case { const char* what; int keptWidth, keptHeight; bool fillsHeight; };
    const Case cases[] = {
        { "a size that fits", 500, 300, false },
        { "the editor's smallest size", 200, 100, false },
        { "the editor's largest size: the largest height that fits", 1000, 800, true },
    };
    for (const auto& c : cases)
    {
        ask (instance, "setEditorSize", { std::to_string (c.keptWidth), std::to_string (c.keptHeight) });
        const auto opened = instance.openEditorWindow();
        const auto window = screen->waitForWindow ("Recorder", std::chrono::seconds (10), [] { return true; });
        ASSERT_TRUE (window.has_value()) << c.what << ": no window is shown";
        const auto [placed, frame] = settle (manager, *window);
        ASSERT_TRUE (placed.has_value() && frame.has_value()) << c.what << ": openbox told no frame";

        EXPECT_TRUE (framedAndCentred (*placed, *frame, 0, 0, 1366, 768)) << c.what;
        if (c.fillsHeight)
            EXPECT_EQ (placed->height + frame->top + frame->bottom, 768) << c.what << ": not the largest height that fits";
        // The size it opened at is the one it shows: nothing had to be fitted again once it was shown.
        EXPECT_EQ (opened.width, (uint32_t) placed->width) << c.what;
        EXPECT_EQ (opened.height, (uint32_t) placed->height) << c.what;
        instance.closeEditorWindow();
    }
}

TEST_F (Editor, OnXfwm4EveryOpenIsCentredFrameAndAll)
{
    // xfwm4 places a window itself when the window's hints hold no position as it maps it (one of
    // this size in the screen's corner), and puts the frame's top left where the window asks to be.
    ASSERT_TRUE (startDisplay ({ "xfwm4", 1920, 1080 }));
    testsupport::RealPointer pointer;
    testsupport::WindowFrame manager;
    ASSERT_TRUE (pointer.ready() && manager.ready()) << "cannot connect to the X display";
    ask (instance, "setEditorSize", { "900", "700" });

    for (int open = 1; open <= 3; ++open)
    {
        pointer.moveTo (960, 540);
        instance.openEditorWindow();
        const auto window = screen->waitForWindow ("Recorder", std::chrono::seconds (10), [] { return true; });
        ASSERT_TRUE (window.has_value()) << "open " << open << ": no window is shown";
        const auto [placed, frame] = settle (manager, *window);
        ASSERT_TRUE (placed.has_value() && frame.has_value()) << "open " << open << ": xfwm4 told no frame";
        EXPECT_TRUE (framedAndCentred (*placed, *frame, 0, 0, 1920, 1080)) << "open " << open;
        instance.closeEditorWindow();
    }
}

TEST_F (Editor, AWindowManagerThatTakesItsTimeFindsTheWindowWhereItAsked)
{
    ASSERT_TRUE (startDisplay ({ "", 1920, 1200 }));
    testsupport::WindowFrame manager;
    ASSERT_TRUE (manager.ready()) << "cannot connect to the X display";

    // The host's message loop runs while the window manager maps the window, or (busy with other
    // work) only once it has.
    struct Case
    {
        const char* what;
        int mapDelay, placeDelay, titleBar;
        bool loopWaits;
        int keptWidth, keptHeight, expectedX, expectedY;
    };
    const Case cases[] = {
        { "it maps the window a moment after the window asks: the position is in the window's hints then",
          300, 0, 0, false, 300, 200, 810, 500 },
        { "it shows the window in a frame at the corner and moves the frame into place a moment later: the window "
          "asks for no other position meanwhile", 0, 500, 0, true, 300, 200, 810, 500 },
        { "it adds a title bar it tells of to no one (as twm), to a window of the editor's smallest size: the window "
          "keeps that size as the frame is measured", 0, 0, 20, true, 200, 100, 860, 570 },
    };
    for (const auto& c : cases)
    {
        ask (instance, "setEditorSize", { std::to_string (c.keptWidth), std::to_string (c.keptHeight) });
        testsupport::SlowWindowManager slow (std::chrono::milliseconds (c.mapDelay), std::chrono::milliseconds (c.placeDelay),
                                             c.titleBar);
        ASSERT_TRUE (slow.ready()) << "the window manager could not start";
        const auto opened = instance.openEditorWindow();
        const auto framing = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (c.loopWaits && ! slow.framedWindow() && std::chrono::steady_clock::now() < framing)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        const auto window = screen->waitForWindow ("Recorder", std::chrono::seconds (10), [&]
        {
            component.dispatchMessages (10);
            return true;
        });
        ASSERT_TRUE (window.has_value()) << c.what << ": no window is shown";
        auto seen = slow.seen (*window);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while ((! seen || ! seen->placed) && std::chrono::steady_clock::now() < deadline)
        {
            component.dispatchMessages (20);
            seen = slow.seen (*window);
        }
        component.dispatchMessages (300);     // what the window does once it is placed
        seen = slow.seen (*window);
        ASSERT_TRUE (seen.has_value() && seen->placed) << c.what << ": the window was not placed";
        EXPECT_TRUE (seen->positionInHints) << c.what;
        EXPECT_EQ (seen->movesAskedWhilePlaced, 0) << c.what;
        const auto placed = manager.placement (*window);
        ASSERT_TRUE (placed.has_value());
        EXPECT_EQ (placed->x, c.expectedX) << c.what;
        EXPECT_EQ (placed->y, c.expectedY) << c.what;
        // At the size it kept, as it opened.
        EXPECT_EQ (opened.width, (uint32_t) c.keptWidth) << c.what;
        EXPECT_EQ (opened.height, (uint32_t) c.keptHeight) << c.what;
        EXPECT_EQ (placed->width, c.keptWidth) << c.what;
        EXPECT_EQ (placed->height, c.keptHeight) << c.what;
        instance.closeEditorWindow();
        component.dispatchMessages (50);
    }
}

TEST_F (Editor, AtTheDesktopsScaleTheWindowIsLargerAndTheEditorKeepsItsOwnUnits)
{
    // A desktop scaled to 2, as its X resources say (`Xft.dpi: 192`, as Xfce and xrdb put it).
    ASSERT_TRUE (startDisplay ({ "", 1920, 1200 }));
    testsupport::RealPointer pointer;
    testsupport::WindowFrame manager;
    ASSERT_TRUE (pointer.ready() && manager.ready()) << "cannot connect to the X display";
    manager.resources ("Xft.antialias:\t1\nXft.dpi:\t192\nXft.rgba:\tnone\n");
    ask (instance, "setEditorSize", { "300", "200" });
    pointer.moveTo (5, 5);     // on the bare desktop, away from the window

    // Twice the editor's size on the screen, in the middle of it; the window manager is told the
    // editor's limits at that scale.
    const auto opened = instance.openEditorWindow();
    EXPECT_EQ (opened.width, 300u);
    EXPECT_EQ (opened.height, 200u);
    const auto window = pointer.waitForWindow (600, 400, 600, 400, std::chrono::seconds (10));
    ASSERT_TRUE (window.has_value()) << "no window of 600x400 is shown";
    const auto placed = manager.placement (*window);
    ASSERT_TRUE (placed.has_value());
    EXPECT_EQ (placed->x, 660);
    EXPECT_EQ (placed->y, 400);
    EXPECT_EQ (editorEvents (instance), (std::vector<std::string> { "editor created 300x200" }));
    const auto limits = manager.sizeLimits (*window);
    ASSERT_TRUE (limits.has_value()) << "the window gives no size limits";
    EXPECT_TRUE (*limits == (testsupport::SizeLimits { 400, 200, 2000, 1600 }))
        << limits->minWidth << "x" << limits->minHeight << ".." << limits->maxWidth << "x" << limits->maxHeight;

    // Drawn at that scale: the second of the editor's 16-pixel marks begins 32 pixels in.
    const auto waitFor = [&] (const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! done() && std::chrono::steady_clock::now() < deadline)
            component.dispatchMessages (20);
        return done();
    };
    std::optional<uint32_t> inFirstMark, inSecondMark, right;
    EXPECT_TRUE (waitFor ([&]
    {
        inFirstMark = pointer.pixel (*window, 24, 8);
        inSecondMark = pointer.pixel (*window, 40, 8);
        right = pointer.pixel (*window, 590, 390);
        return inFirstMark == updateMarkColour && inSecondMark == tickMarkColour && right == rightColour;
    })) << "at 24,8 " << hex (inFirstMark.value_or (0)) << ", at 40,8 " << hex (inSecondMark.value_or (0))
        << ", at 590,390 " << hex (right.value_or (0));

    // A click reaches the editor where it lands in the editor's own units.
    std::atomic<bool> clicked { false };
    std::thread hand ([&] { clicked = pointer.click (*window, 200, 100); });
    std::vector<std::string> clicks;
    waitFor ([&]
    {
        for (auto& name : editorEvents (instance))
            clicks.push_back (name);
        return ! clicks.empty();
    });
    hand.join();
    ASSERT_TRUE (clicked);
    EXPECT_EQ (clicks, (std::vector<std::string> { "editor clicked at 100,50" }));

    // A size the person drags the window to is kept in the editor's units.
    pointer.hold (true);
    manager.resize (*window, 700, 500);
    std::string size;
    EXPECT_TRUE (waitFor ([&] { return (size = instance.command ("editorSize").reply) == "350x250"; })) << size;
    pointer.hold (false);
    instance.closeEditorWindow();
    EXPECT_EQ (editorEvents (instance), (std::vector<std::string> { "editor destroyed 350x250" }));
}

} // namespace
