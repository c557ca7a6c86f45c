// Cost of the editor on the message thread: a bound editor over a measured kit of 12 or 32 mics at
// 48 or 96 kHz, every excerpt (60 ms, four waves) fetched. Prints, per configuration, the mean of
// many polls (the display unchanged, as between two commands), the refresh that fetches the
// excerpts again after one mic changed (an Align click) and after a new measurement (with the
// best-shift search of every changed pair of waves), and the mean of full paints of
// the content at 1400x800 into an image with the software renderer: the Ripple view, the Waves
// view on Before (the recorded waves) and on After (the played ones). Then, on a display (run it
// under xvfb-run), how often a window with the editor in it paints while left alone for 10 s.

#include "editor/AlignEditorContent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace juce
{
// JUCE's own step of its message loop (what a host's run loop does); not in a public header.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// Answers as a bound processor would, from a kit made up front.
struct KitHost : AlignEditorHost
{
    AlignDisplay display;
    std::map<std::string, AlignOverlay> overlays;

    AlignDisplay getDisplay() const override { return display; }
    bool isBoundToHost() const override { return true; }
    AlignOverlay getOverlay (const std::string& name, int) override
    {
        const auto found = overlays.find (name);
        return found != overlays.end() ? found->second : AlignOverlay {};
    }
    void setReference (const std::string&) override {}
    void setToLatest (bool) override {}
    void setApply (const std::string&, bool) override {}
    void setFlip (const std::string&, bool) override {}
    void setTrim (const std::string&, int) override {}
    void setChoice (const std::string&, int) override {}
    void setSelection (double, double) override {}
    void setAllPass (const std::string&, bool) override {}
    void setApplyAll (bool) override {}
    void exportAligned (const juce::File&) override {}
    bool isDarkMode() const override { return false; }
    void setDarkMode (bool) override {}
    bool isBypassed() const override { return false; }
    void setBypassed (bool) override {}
};

// A decaying hit starting at sample `at`.
std::vector<float> hit (int at, int length)
{
    std::vector<float> v ((size_t) length, 0.0f);
    for (int i = std::max (at, 0); i < length; ++i)
    {
        const float t = (float) (i - at);
        v[(size_t) i] = std::exp (-t / 300.0f) * std::sin (t * 0.04f);
    }
    return v;
}

void makeKit (KitHost& host, int mics, double rate)
{
    auto& d = host.display;
    d.sampleRate = rate;
    d.measureState = 3;
    d.trackCount = d.readyCount = mics;
    d.changeKey = 1;

    auto envelope = std::make_shared<std::vector<float>> (2000);
    for (size_t i = 0; i < envelope->size(); ++i)
        (*envelope)[i] = std::exp (-(float) (i % 120) / 15.0f);
    d.referenceEnvelope = envelope;
    d.spanEnd = 240.0;

    const int length = (int) std::lround (0.06 * rate);
    const int at = (int) std::lround (0.022 * rate);

    for (int i = 0; i < mics; ++i)
    {
        AlignRow r;
        r.name = "mic" + std::to_string (i);
        r.label = "Mic " + juce::String (i + 1);
        r.measured = r.played = true;
        r.isReference = i == 0;
        r.lag = i == 0 ? 0.0 : -(double) (3 * i) * rate / 48000.0;
        r.confidence = 80.0f;
        r.coherence = 0.9f;
        d.rows.push_back (r);

        if (i == 0)
            continue;

        AlignOverlay o;
        o.valid = true;
        o.sampleRate = rate;
        o.refRecorded = o.refPlayed = hit (at, length);
        o.micRecorded = hit (at + (int) -r.lag, length);
        o.micPlayed = hit (at, length);
        o.startTime = 10.0;
        o.hitTime = 10.022;
        o.hitCount = 8;
        host.overlays[r.name] = std::move (o);
    }
}

double msSince (std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
}

// Mean time of a full paint of the content in the given view (0 Ripple, 1 Waves) and Before/After.
double paintMean (AlignEditorContent& content, int view, int after, int paints)
{
    content.viewSwitch.setSelected (view);
    content.viewSwitch.onChange (view);
    content.afterSwitch.setSelected (after);
    content.afterSwitch.onChange (after);
    while (content.table.isTimerRunning())   // the Before/After cross-fade runs to its end
        content.table.timerCallback();

    juce::Image image (juce::Image::ARGB, content.getWidth(), content.getHeight(), true, juce::SoftwareImageType());
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < paints; ++i)
    {
        juce::Graphics g (image);
        content.paintEntireComponent (g, false);
    }
    return msSince (t0) / paints;
}

// A window that counts its paints: the editor's content fills it, so every paint of any part of
// the editor paints it too.
struct CountingWindow : juce::Component
{
    int paints = 0;
    void paint (juce::Graphics& g) override { ++paints; g.fillAll (juce::Colours::black); }
};

void runMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
            if (juce::Time::getMillisecondCounterHiRes() >= end)
                return;
        juce::Thread::sleep (1);
    }
}

// Paints in 10 s of an editor left alone in a window after its first paint, in the given view.
int idlePaints (KitHost& host, int view)
{
    CountingWindow window;
    AlignEditorContent content (host);
    window.setSize (1400, 800);
    window.addAndMakeVisible (content);
    content.setBounds (window.getLocalBounds());
    content.viewSwitch.setSelected (view);
    content.viewSwitch.onChange (view);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window.setVisible (true);

    runMessages (2000);   // the first paint
    if (window.paints == 0)
        return -1;   // the window never painted: nothing to count
    window.paints = 0;
    runMessages (10000);
    return window.paints;
}
}

int main (int argc, char** argv)
{
    int polls = 200, paints = 20;
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::strcmp (argv[i], "--polls") == 0)
            polls = std::max (1, std::atoi (argv[i + 1]));
        if (std::strcmp (argv[i], "--paints") == 0)
            paints = std::max (1, std::atoi (argv[i + 1]));
    }

    juce::ScopedJuceInitialiser_GUI gui;

    for (const double rate : { 48000.0, 96000.0 })
        for (const int mics : { 12, 32 })
        {
            KitHost host;
            makeKit (host, mics, rate);
            AlignEditorContent content (host);
            content.stopTimer();
            content.setSize (1200, 900);
            content.refresh();   // fetches every excerpt

            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < polls; ++i)
                content.refresh();
            const double mean = msSince (t0) / polls;

            // An Align click: one mic plays differently, every excerpt is fetched again.
            host.overlays["mic1"].micPlayed[0] += 0.001f;
            host.display.changeKey = 2;
            t0 = std::chrono::steady_clock::now();
            content.refresh();
            const double oneMic = msSince (t0);

            // A new measurement: every wave differs.
            for (auto& [name, o] : host.overlays)
                for (auto* wave : { &o.refRecorded, &o.refPlayed, &o.micRecorded, &o.micPlayed })
                    (*wave)[0] += 0.001f;
            host.display.changeKey = 3;
            t0 = std::chrono::steady_clock::now();
            content.refresh();
            const double all = msSince (t0);

            std::printf ("%2d mics at %2.0f kHz: refresh mean %.3f ms over %d polls; a refresh that fetches the "
                         "excerpts: %.1f ms after one mic changed, after a new measurement: %.1f ms\n",
                         mics, rate / 1000.0, mean, polls, oneMic, all);

            content.setSize (1400, 800);
            content.refresh();
            std::printf ("%2d mics at %2.0f kHz at 1400x800: paint Ripple: mean %.1f ms, paint Waves: mean %.1f ms, "
                         "paint Waves after: mean %.1f ms\n",
                         mics, rate / 1000.0, paintMean (content, 0, 1, paints), paintMean (content, 1, 0, paints),
                         paintMean (content, 1, 1, paints));
            std::fflush (stdout);
        }

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::printf ("idle: no display to paint on (run under xvfb-run)\n");
        return 0;
    }

    KitHost host;
    makeKit (host, 32, 96000.0);
    for (const int view : { 0, 1 })
    {
        const int paints = idlePaints (host, view);
        if (paints < 0)
            std::printf ("32 mics at 96 kHz, %s view: idle: the window did not paint\n", view == 0 ? "Ripple" : "Waves");
        else
            std::printf ("32 mics at 96 kHz, %s view: idle: %d paints in 10 s\n", view == 0 ? "Ripple" : "Waves", paints);
    }

    return 0;
}
