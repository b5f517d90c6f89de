/*
 * Checks that a default-constructed QuorvaneProcessor reports "Quorvane Session" as its name.
 */
#include "processor/QuorvaneProcessor.h"

#include <gtest/gtest.h>

TEST (Processor, HasItsName)
{
    QuorvaneProcessor p;
    EXPECT_EQ (p.getName(), "Quorvane Session");
}
