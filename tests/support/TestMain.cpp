/*
 * Runs every registered test with JUCE's GUI side initialised, first moving bridges to free test
 * ports when built so.
 */
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if QUORVANE_TEST_PORTS
#include "TestPorts.h"
#endif

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
#if QUORVANE_TEST_PORTS
    moveBridgesToFreeTestPorts();
#endif
    return RUN_ALL_TESTS();
}
