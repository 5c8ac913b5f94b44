// Owner of the precompiled GoogleTest header the test programs share.
#include <gtest/gtest.h>
