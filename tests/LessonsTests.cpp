/*
 * Pins the number of lessons in the shared catalogue at sixteen.
 */
#include "Lessons.h"

#include <gtest/gtest.h>

TEST (Lessons, CatalogueHasSixteen)
{
    EXPECT_EQ (corvane::lessons().size(), 16u);
}
