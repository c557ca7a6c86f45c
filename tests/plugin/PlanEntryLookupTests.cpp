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
    EXPECT_EQ (lookup.find (*first, &snare), &first->entries[1]);
    EXPECT_EQ (lookup.find (*first, &snare), &first->entries[1]);
    EXPECT_EQ (lookup.find (*first, &kick), &first->entries[0]);
    EXPECT_EQ (lookup.find (*first, &room), nullptr);
    EXPECT_EQ (lookup.find (*first, &kick)->delay, 10);
    first->~Plan();

    // The next plan lands where the freed one was; the entry remembered for it must not be used.
    auto* second = new (storage) Plan { { { &snare, 0 }, { &kick, 30 } }, 2 };
    ASSERT_EQ ((void*) second, (void*) first);
    const auto* entry = lookup.find (*second, &kick);
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (entry, &second->entries[1]);
    EXPECT_EQ (entry->delay, 30);
    second->~Plan();
}
