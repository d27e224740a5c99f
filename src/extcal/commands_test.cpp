#include "extcal/test_support.h"
