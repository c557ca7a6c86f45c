#pragma once

// What a plug-in built with orlith_add_au_component defines (each once, at namespace scope):
//
//   juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
//       A new processor for one instance (declared by juce_audio_processors). The component calls it
//       on the thread that opens the instance, after JUCE's message system exists; it owns and
//       deletes the processor when the instance closes. A processor that binds to ARA derives from
//       ara::ProcessorExtension as well.
//
//   const ara::Factory* JUCE_CALLTYPE createARAFactory();
//       The ARA factory record (ara/Factory.h), read through 'AraF'; null when there is none.
//
//   au::CommandReply au::performCommand (juce::AudioProcessor&, const juce::String& operation,
//                                        const juce::StringArray& arguments);
//       The headless command property 'Cmnd' (au/Component.h): runs one operation of the plug-in's
//       editor interface on the processor, on the message thread, and answers with a text (JSON for
//       a record). An operation it does not know is answered with ok = false and a sentence.
//
// A missing definition fails the component's link.

#include "ara/Factory.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace au
{

struct CommandReply
{
    bool ok = false;
    juce::String text;
};

CommandReply performCommand (juce::AudioProcessor& processor, const juce::String& operation,
                             const juce::StringArray& arguments);

} // namespace au
