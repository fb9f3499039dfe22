// placeholder, replaced by the Dides method tests
#include <gtest/gtest.h>
