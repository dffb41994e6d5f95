// Time-outs set for one read come back when the read is done, nested or not, on the system-wide
// element and on an element reference.
#include "ax/messaging_timeout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/services.h"
#include "tests/ax/readers_world.h"
#include "tests/ax/world_fixture.h"

namespace trel::ax {
namespace {

using platform::AXElement;
using platform::AXError;

TEST(ScopedMessagingTimeout, PutsBackTheTimeoutInForce) {
    platform::testing::ManualClock clock;
    std::string slow = testing::READERS_WORLD;
    // Every call on the application's elements takes one second.
    slow.replace(slow.find("\"front\": true"), 13, "\"front\": true, \"latencyMs\": 1000");
    testing::World world(slow, &clock);
    const AXElement app = AXElement::application(4100);
    auto answers = [&] { return platform::ax().copyAttributeValue(app, "AXWindows").error; };

    struct Case {
        const char* name;
        float systemWide;
        std::optional<float> outerOnApp;  // a scope around the inner one, on the same reference
        bool innerOnSystemWide;
        float inner;
        AXError inside, after;
    } cases[] = {
        {"system-wide, put back", 2.0f, std::nullopt, true, 0.15f, AXError::CannotComplete,
         AXError::Success},
        {"system-wide, shorter one put back", 0.5f, std::nullopt, true, 3.0f, AXError::Success,
         AXError::CannotComplete},
        {"element, dropped after", 0.5f, std::nullopt, false, 3.0f, AXError::Success,
         AXError::CannotComplete},
        {"element, nested: the outer one comes back", 0.5f, 3.0f, false, 0.2f,
         AXError::CannotComplete, AXError::Success},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(setMessagingTimeout(AXElement::systemWide(), c.systemWide), AXError::Success);
        std::optional<ScopedMessagingTimeout> outer;
        if (c.outerOnApp) outer.emplace(app, *c.outerOnApp);
        {
            ScopedMessagingTimeout inner(c.innerOnSystemWide ? AXElement::systemWide() : app,
                                         c.inner);
            EXPECT_EQ(answers(), c.inside) << c.name;
        }
        EXPECT_EQ(answers(), c.after) << c.name;
        outer.reset();
        EXPECT_FLOAT_EQ(messagingTimeoutSet(app), 0) << c.name;
        EXPECT_FLOAT_EQ(messagingTimeoutSet(AXElement::systemWide()), c.systemWide) << c.name;
    }
    (void)setMessagingTimeout(AXElement::systemWide(), 0);
}

}  // namespace
}  // namespace trel::ax
