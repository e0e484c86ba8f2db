// Forgetting the process-wide instances between test cases: each instance is
// made once until a reset deletes it, resets run the latest first, and an
// instance a reset makes again is forgotten too.
#include "platform/lifetime/SharedInstances.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vellumark;

namespace {

std::vector<std::string>& events()
{
    static std::vector<std::string> recorded;
    return recorded;
}

struct Tracked
{
    explicit Tracked(std::string name)
        : name(std::move(name))
    {
        events().push_back("made " + this->name);
    }
    ~Tracked() { events().push_back("deleted " + name); }
    std::string name;
};

Tracked& first()
{
    return SharedInstances::get<Tracked>([] { return new Tracked("first"); });
}

Tracked& second()
{
    return SharedInstances::get<Tracked>([] { return new Tracked("second"); });
}

// An instance whose deletion uses another shared instance, as a service that
// saves into the settings store when it goes.
struct UsesFirstWhenDeleted
{
    ~UsesFirstWhenDeleted() { events().push_back("its deletion reads " + first().name); }
};

UsesFirstWhenDeleted& third()
{
    return SharedInstances::get<UsesFirstWhenDeleted>([] { return new UsesFirstWhenDeleted; });
}

int plainResets = 0;

} // namespace

TEST(SharedInstances, EachCallSiteKeepsOneInstanceUntilAResetDeletesItLatestFirst)
{
    SharedInstances::resetAllForTesting();
    events().clear();

    Tracked* madeFirst = &first();
    EXPECT_EQ(&first(), madeFirst);
    EXPECT_NE(&second(), madeFirst) << "call sites of the same type keep instances of their own";
    EXPECT_EQ(events(), (std::vector<std::string>{"made first", "made second"}));

    SharedInstances::resetAllForTesting();
    EXPECT_EQ(events(), (std::vector<std::string>{"made first", "made second", "deleted second", "deleted first"}));

    events().clear();
    EXPECT_EQ(first().name, "first");
    EXPECT_EQ(events(), std::vector<std::string>{"made first"}) << "the next use makes a new one";
    SharedInstances::resetAllForTesting();
}

TEST(SharedInstances, AnInstanceMadeAgainDuringTheResetIsForgottenToo)
{
    SharedInstances::resetAllForTesting();
    third();
    first();
    events().clear();

    SharedInstances::resetAllForTesting();
    EXPECT_EQ(events(), (std::vector<std::string>{"deleted first", "made first", "its deletion reads first", "deleted first"}));

    events().clear();
    SharedInstances::resetAllForTesting();
    EXPECT_TRUE(events().empty()) << "nothing is left waiting";
}

TEST(SharedInstances, AResetAddedTwiceRunsOnce)
{
    SharedInstances::resetAllForTesting();
    plainResets = 0;
    const SharedInstances::Reset reset = [] { ++plainResets; };
    SharedInstances::add(reset);
    SharedInstances::add(reset);
    SharedInstances::resetAllForTesting();
    EXPECT_EQ(plainResets, 1);
    SharedInstances::resetAllForTesting();
    EXPECT_EQ(plainResets, 1) << "a reset runs once for each time it was added";
}
