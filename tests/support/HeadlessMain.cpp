// Every test program that links this main runs headless: JUCE's message system and Desktop exist, nothing goes on screen,
// and HOME points at a fresh folder so that no test touches the user's settings files.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>

namespace
{
    class JuceEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override    { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
        void TearDown() override { gui.reset(); }

    private:
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    };
}

int main (int argc, char** argv)
{
    std::string home = "/tmp/orlith-test-home-XXXXXX";
    if (mkdtemp (home.data()) == nullptr)
        return 2;

    setenv ("HOME", home.c_str(), 1);
    unsetenv ("MB_TIPS");

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    const int result = RUN_ALL_TESTS();

    juce::File (home).deleteRecursively();
    return result;
}
