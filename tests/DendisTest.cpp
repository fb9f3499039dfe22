// placeholder, replaced by the Dendis method tests
#include <gtest/gtest.h>
