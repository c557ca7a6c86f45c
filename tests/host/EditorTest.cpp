// The plug-in's editor through orlith-host: painted into a picture after the work, and opened in a
// window where there is a display, where a real click of the pointer reaches it. Pictures are read
// back with libpng.

#include "EndToEndSupport.h"

#include "DemoRecording.h"

#include <gtest/gtest.h>
#include "support/PngPicture.h"
#include "support/VirtualDisplay.h"
#include "support/WindowFrame.h"
#include "support/RealPointer.h"     // after every other header: Xlib's macros

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>

#ifndef ORLITH_REAL_COMPONENT
TEST (EditorPicture, NeedsThePlugIn)
{
    GTEST_SKIP() << "the MB Orlith component is not part of this build";
}
#else

using e2e::TempFolder;

namespace
{
const std::string component = ORLITH_REAL_COMPONENT;

using testsupport::Picture;
using testsupport::readPng;

// The colour most of the picture has: the editor's background.
uint32_t background (const Picture& p)
{
    std::map<uint32_t, size_t> counts;
    for (uint32_t y = 0; y < p.height; y += 2)
        for (uint32_t x = 0; x < p.width; x += 2)
            ++counts[p.pixel (x, y)];
    return std::max_element (counts.begin(), counts.end(), [] (auto& a, auto& b) { return a.second < b.second; })->first;
}

// Pixels in [x0, x1) x [y0, y1) that stand out from the background: text, lines, buttons.
size_t inkIn (const Picture& p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
{
    const auto bg = background (p);
    size_t ink = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
        {
            const auto c = p.pixel (x, y);
            int most = 0;
            for (int shift : { 0, 8, 16 })
                most = std::max (most, std::abs ((int) ((c >> shift) & 0xff) - (int) ((bg >> shift) & 0xff)));
            ink += most > 40 ? 1 : 0;
        }
    return ink;
}

// The row of the microphone table that is painted selected, by the editor's layout at the
// picture's size (the table's list beside the Ripple stage, rows of equal height from the top):
// the one row tinted inside against the background between two rows; -1 when none or more.
int selectedRow (const Picture& p, int rowCount)
{
    const int w = (int) p.width, h = (int) p.height;
    const int W = std::max (w - 80, 0), b = std::max (h - 300, 0), m = std::min (b, 28), m2 = std::min (b - m, 40);
    const int tableY = 192 + m, tableHeight = std::max (b - m - m2 - 10, 0);
    const int rowHeight = std::clamp ((tableHeight - 38) / std::max (rowCount, 1), 30, 78);
    const auto x = (uint32_t) (40 + (W >= 341 ? W - 340 : 0) + 8);
    const auto apart = [] (uint32_t a, uint32_t c)
    {
        int most = 0;
        for (int shift : { 0, 8, 16 })
            most = std::max (most, std::abs ((int) ((a >> shift) & 0xff) - (int) ((c >> shift) & 0xff)));
        return most > 6;
    };
    int selected = -1;
    for (int i = 0; i < rowCount; ++i)
    {
        const int top = tableY + 30 + i * rowHeight;
        if (apart (p.pixel (x, (uint32_t) (top + rowHeight / 2)), p.pixel (x, (uint32_t) top)))
        {
            if (selected >= 0)
                return -1;
            selected = i;
        }
    }
    return selected;
}

std::vector<std::string> writeDemo (const std::string& folder, double seconds)
{
    std::vector<std::string> paths;
    for (auto& track : host::demo::makeDrumRecording (48000.0, seconds).tracks)
    {
        paths.push_back (folder + "/" + track.name + ".wav");
        host::writeAudioFile (paths.back(), track.channels, track.sampleRate);
    }
    return paths;
}

std::vector<std::string> with (std::vector<std::string> arguments, const std::vector<std::string>& more)
{
    arguments.insert (arguments.end(), more.begin(), more.end());
    return arguments;
}

/** Names an X server of the test's own in DISPLAY, for the runs and the test's helpers meanwhile. */
struct NamedDisplay
{
    explicit NamedDisplay (const testsupport::VirtualDisplay& x)
    {
        if (const char* d = std::getenv ("DISPLAY"))
            saved = d;
        setenv ("DISPLAY", x.name().c_str(), 1);
    }
    ~NamedDisplay()
    {
        if (saved)
            setenv ("DISPLAY", saved->c_str(), 1);
        else
            unsetenv ("DISPLAY");
    }
    std::optional<std::string> saved;
};

std::string paintedSentence (const std::string& mic, uint32_t width, uint32_t height, const std::string& path)
{
    return "Painted the editor of " + mic + " (" + std::to_string (width) + " x " + std::to_string (height)
         + " pixels) into " + path + ".\n";
}
}

TEST (EditorPicture, PaintsTheMeasuredEditorAtTheAskedSize)
{
    TempFolder dir;
    const auto files = writeDemo (dir.path, 2.0);
    const auto path = dir / "pictures/editor.png";     // its folder is made, as for the other files

    const auto r = e2e::run (with ({ "measure", "--editor-png", path, "--editor-size", "1000x600", "--component", component }, files));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.err, "");
    // The list first, then the picture's sentence; the first microphone's editor.
    EXPECT_EQ (r.out.rfind ("MB Orlith, every mic delayed", 0), 0u) << r.out;
    EXPECT_NE (r.out.find (paintedSentence ("Overhead", 1000, 600, path)), std::string::npos) << r.out;

    const auto picture = readPng (path);
    ASSERT_TRUE (picture.has_value()) << "not a PNG file";
    EXPECT_EQ (picture->width, 1000u);
    EXPECT_EQ (picture->height, 600u);
    EXPECT_EQ (picture->pixel (0, 0) >> 24, 0xffu);     // painted whole, not left transparent

    // The header (name, steps, buttons) and the microphone table (names, delays, switches).
    EXPECT_GT (inkIn (*picture, 0, 0, 1000, 100), 2000u);
    EXPECT_GT (inkIn (*picture, 600, 250, 1000, 450), 1500u);
    // Nothing else is left beside the picture.
    EXPECT_EQ (e2e::list (dir / "pictures"), std::vector<std::string> { "editor.png" });
}

TEST (EditorPicture, TheFirstMicOfAlignAtTheSizeItOpensAtAndSizesKeptWithinLimits)
{
    TempFolder dir;
    const auto files = writeDemo (dir.path, 2.0);

    // Without a size: the size it opens at, as the sentence says; the first --mic's editor.
    const auto opened = e2e::run (with ({ "align", "--out", dir / "out", "--mic", "Tom", "--mic", "Kick In",
                                          "--editor-png", dir / "tom.png", "--component", component }, files));
    ASSERT_EQ (opened.exitCode, 0) << opened.err;
    const auto tom = readPng (dir / "tom.png");
    ASSERT_TRUE (tom.has_value());
    EXPECT_GT (tom->width, 0u);
    EXPECT_NE (opened.out.find (paintedSentence ("Tom", tom->width, tom->height, dir / "tom.png")), std::string::npos) << opened.out;
    EXPECT_GT (inkIn (*tom, 0, 0, tom->width, 100), 2000u);
    // Tom, the last of the five rows, is selected, as a click on its name selects it (the
    // editor alone selects the first measured mic other than the reference).
    EXPECT_EQ (selectedRow (*tom, 5), 4);

    // A size beyond what the editor allows is kept within its limits, and the sentence tells so.
    const auto tiny = e2e::run (with ({ "measure", "-q", "--editor-png", dir / "tiny.png", "--editor-size", "40x30",
                                        "--json", "-", "--component", component }, files));
    ASSERT_EQ (tiny.exitCode, 0) << tiny.err;
    EXPECT_EQ (tiny.out.find ("Painted"), std::string::npos);   // standard output holds only the JSON
    const auto kept = readPng (dir / "tiny.png");
    ASSERT_TRUE (kept.has_value());
    EXPECT_GT (kept->width, 40u);
    EXPECT_GT (kept->height, 30u);
}

TEST (EditorWindow, StaysOpenUntilCtrlCThenTheRunEndsWell)
{
    testsupport::VirtualDisplay x (false);
    ASSERT_TRUE (x.ready()) << "no virtual X server (Xvfb)";
    NamedDisplay named (x);
    testsupport::RealPointer pointer;
    ASSERT_TRUE (pointer.ready()) << "no XTest on the X display " << x.name();

    // Twelve mics: the kit's five and seven more that heard the same as some of them. The server
    // may run no window manager: nothing has made the atoms a window manager makes.
    TempFolder dir;
    auto files = writeDemo (dir.path, 2.0);
    for (int copy = 0; copy < 7; ++copy)
    {
        const auto original = files[1 + (size_t) copy % (files.size() - 1)];     // a copy: files grows
        files.push_back (dir / ("Room " + std::to_string (copy + 1) + ".wav"));
        std::filesystem::copy_file (original, files.back());
    }
    e2e::Running running (with ({ "measure", "-q", "--window", "--json", dir / "m.json", "--session", dir / "s.orls",
                                  "--component", component }, files));

    // The window opens when the work is done.
    const auto window = pointer.waitForWindow (900, 520, 2400, 1600, std::chrono::seconds (120));     // within the editor's limits
    std::this_thread::sleep_for (std::chrono::seconds (2));
    ASSERT_TRUE (running.alive()) << running.finish().err;
    ASSERT_TRUE (window.has_value()) << "no window is shown";
    // The session and the JSON are written once the window is closed, with what was done in it.
    EXPECT_NE (access ((dir / "s.orls").c_str(), F_OK), 0);
    EXPECT_NE (access ((dir / "m.json").c_str(), F_OK), 0);

    // A click on a switch's second half moves its chosen mark off the first half, where the pointer
    // is not. The pointer rests after each click: the click alone must take effect.
    const auto clickChanges = [&] (int firstX, int secondX, int y)
    {
        const auto before = pointer.pixel (*window, firstX, y);
        if (! before.has_value() || *before == 0xff000000u)
            return std::string ("the editor is not painted in its window");
        if (! pointer.click (*window, secondX, y))
            return std::string ("the click missed the window");
        // Generous: a paint of the Waves view takes long in the sanitizer build. A lost click never shows.
        const auto shown = std::chrono::steady_clock::now() + std::chrono::seconds (90);
        auto after = before;
        while (after == before && running.alive() && std::chrono::steady_clock::now() < shown)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            after = pointer.pixel (*window, firstX, y);
        }
        return after != before ? std::string() : "the click changed nothing in the window: " + pointer.describe (*window);
    };
    // "Waves" (the view switch's second half), then "To the reference mic" in the Waves view: each
    // at its place in every window size.
    EXPECT_EQ (clickChanges (56, 167, 200), "") << "on the view switch";
    std::this_thread::sleep_for (std::chrono::seconds (1));     // the Waves view paints its lanes
    EXPECT_EQ (clickChanges (40, 249, 75), "") << "on the mode switch";

    // Ctrl-C closes the window as its close button does, and the exit code tells of the signal.
    running.signal (SIGINT);
    const auto r = running.finish();
    EXPECT_EQ (r.exitCode, 130) << r.err;
    EXPECT_EQ (r.err, "orlith-host: Ctrl-C (SIGINT) closed the editor's window as its close button does: the list was "
                      "printed, the JSON was written and the session was stored.\n");
    EXPECT_EQ (access ((dir / "s.orls").c_str(), F_OK), 0);
    const auto measurement = e2e::readText (dir / "m.json");
    EXPECT_NE (measurement.find ("\"mode\": \"reference\""), std::string::npos) << measurement;
    EXPECT_NE (measurement.find ("Room 7"), std::string::npos) << "not every mic was measured";

    // The click reached the plug-in: the stored session measures to the reference mic.
    const auto again = e2e::run (with ({ "measure", "-q", "--json", "-", "--session", dir / "s.orls", "--component", component }, files));
    ASSERT_EQ (again.exitCode, 0) << again.err;
    EXPECT_NE (again.out.find ("\"mode\": \"reference\""), std::string::npos) << again.out;
}

TEST (EditorWindow, LeftAloneItStaysWhereItIsNamedAndWithinItsLimits)
{
    // twm tells of no frame and puts a window's frame where the window asks to be: a window that
    // asks for its own position again (as JUCE does when it paints after three idle seconds)
    // would move down by the title bar each time.
    testsupport::VirtualDisplay x ({ "twm", 1920, 1080 });
    ASSERT_TRUE (x.ready()) << "no virtual X server (Xvfb, twm)";
    NamedDisplay named (x);
    testsupport::RealPointer pointer;
    testsupport::WindowFrame manager;
    ASSERT_TRUE (pointer.ready() && manager.ready()) << "cannot connect to the X display " << x.name();

    TempFolder dir;
    const auto files = writeDemo (dir.path, 2.0);
    e2e::Running running (with ({ "measure", "-q", "--window", "--component", component }, files));
    const auto window = x.waitForWindow ("MB Orlith", std::chrono::seconds (120), [&] { return running.alive(); });
    ASSERT_TRUE (window.has_value()) << "no window is shown: " << running.finish().err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while (! x.painted (*window) && running.alive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    ASSERT_TRUE (x.painted (*window)) << "the window is not painted: " << running.finish().err;

    // Named as desktop programs name their windows; the window manager has the editor's own limits.
    XClassHint hint {};
    ASSERT_TRUE (XGetClassHint (x.x(), *window, &hint)) << "the window has no WM_CLASS";
    EXPECT_STREQ (hint.res_name, "orlith-host");
    EXPECT_STREQ (hint.res_class, "MB Orlith");
    XFree (hint.res_name);
    XFree (hint.res_class);
    const auto limits = manager.sizeLimits (*window);
    ASSERT_TRUE (limits.has_value()) << "the window gives no size limits";
    EXPECT_TRUE (*limits == (testsupport::SizeLimits { 900, 520, 2400, 1600 }))
        << limits->minWidth << "x" << limits->minHeight << ".." << limits->maxWidth << "x" << limits->maxHeight;

    std::this_thread::sleep_for (std::chrono::seconds (1));
    const auto placed = manager.placement (*window);
    ASSERT_TRUE (placed.has_value());
    for (int round = 1; round <= 2; ++round)
    {
        // A pause, then the pointer over the window: the editor repaints what it hovers.
        std::this_thread::sleep_for (std::chrono::milliseconds (3500));
        for (const auto& [px, py] : { std::pair { 60, 20 }, std::pair { 300, 200 }, std::pair { 500, 40 } })
        {
            pointer.moveTo (placed->x + px, placed->y + py);
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (700));
        const auto now = manager.placement (*window);
        ASSERT_TRUE (now.has_value());
        EXPECT_EQ (now->x, placed->x) << "round " << round;
        EXPECT_EQ (now->y, placed->y) << "round " << round;
    }
    // JUCE gave the window manager the window's position again as it painted after each pause,
    // and the limits are still there.
    const auto after = manager.sizeLimits (*window);
    ASSERT_TRUE (after.has_value()) << "the window gives no size limits after idle pauses";
    EXPECT_TRUE (*after == (testsupport::SizeLimits { 900, 520, 2400, 1600 }))
        << after->minWidth << "x" << after->minHeight << ".." << after->maxWidth << "x" << after->maxHeight;

    running.signal (SIGINT);
    const auto r = running.finish();
    EXPECT_EQ (r.exitCode, 130) << r.err;
}
#endif
