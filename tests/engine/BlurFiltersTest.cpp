// Filled in with the filters of this family.
#include <gtest/gtest.h>
