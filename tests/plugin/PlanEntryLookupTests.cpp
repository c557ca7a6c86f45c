// The renderer's remembered plan entry: right for every plan, even one made where a freed plan was.

#include "plugin/AlignModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>

using ruduriru::Plan;
using ruduriru::PlanEntryLookup;
using ruduriru::TrackPlan;

TEST (PlanEntryLookup, FindsEachTracksFirstEntryAndLooksAgainForAnotherPlanAtTheSameAddress)
{
    int kick = 0, snare = 0, room = 0;
    alignas (Plan) unsigned char storage[sizeof (Plan)];

    auto* first = new (storage) Plan { { { &kick, 10 }, { &snare, 20 }, { &snare, 99 } }, 1 };
    PlanEntryLookup lookup;
    EXPECT_EQ (lookup.find (*first, &snare, 0), &first->entries[1]);
    EXPECT_EQ (lookup.find (*first, &snare, 0), &first->entries[1]);
    EXPECT_EQ (lookup.find (*first, &kick, 0), &first->entries[0]);
    EXPECT_EQ (lookup.find (*first, &room, 0), nullptr);
    EXPECT_EQ (lookup.find (*first, &kick, 0)->delay, 10);
    first->~Plan();

    // The next plan lands where the freed one was; the entry remembered for it must not be used.
    auto* second = new (storage) Plan { { { &snare, 0 }, { &kick, 30 } }, 2 };
    ASSERT_EQ ((void*) second, (void*) first);
    const auto* entry = lookup.find (*second, &kick, 0);
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (entry, &second->entries[1]);
    EXPECT_EQ (entry->delay, 30);
    second->~Plan();
}

// A sequence made where a destroyed one was has the old address but its own number: the gone
// sequence's entry is not its, even when it was found for that address just before.
TEST (PlanEntryLookup, TellsASequenceAtAFreedSequencesAddressFromTheGoneOne)
{
    int place = 0;
    Plan plan { {}, 7 };
    TrackPlan gone;
    gone.regionSequence = &place;
    gone.sequenceSerial = 11;
    gone.delay = 90;
    TrackPlan later = gone;
    later.sequenceSerial = 12;
    later.delay = 40;
    plan.entries = { gone, later };

    PlanEntryLookup lookup;
    ASSERT_NE (lookup.find (plan, &place, 11), nullptr);
    EXPECT_EQ (lookup.find (plan, &place, 11)->delay, 90);
    ASSERT_NE (lookup.find (plan, &place, 12), nullptr);
    EXPECT_EQ (lookup.find (plan, &place, 12)->delay, 40);
    EXPECT_EQ (lookup.find (plan, &place, 13), nullptr);
    EXPECT_EQ (lookup.find (plan, &place, 0), nullptr);
}
