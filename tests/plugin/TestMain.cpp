#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <stdlib.h>
#include <memory>

namespace
{
// The settings files are used on the message thread, so the suite runs with JUCE's message
// system in place, as it is inside a host.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};
} // namespace

int main(int argc, char** argv)
{
    // Before JUCE starts: nothing in this process may touch the real home folder, even a test that
    // forgets its own temporary home.
    char pattern[] = "/tmp/orlith-settings-tests-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (root != nullptr)
        ::setenv("HOME", root, 1);

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment);
    const int result = RUN_ALL_TESTS();

    if (root != nullptr)
        juce::File(root).deleteRecursively();
    return result;
}
