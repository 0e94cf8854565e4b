// The platform's variant; it lives with the dataset framework in platform/data.
#pragma once

#include "platform/data/platform_variant.h"
