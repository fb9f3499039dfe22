// A core header that reaches into the command line; the layer check names line 5 alone.
#pragma once
// #include "app/Progress.h": a comment, not an include
#include "util/Matrix.h"
  #  include "app/Driver.h"
