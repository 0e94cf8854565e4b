// Field types of the dataset framework; the enumeration lives with the
// framework in platform/data.
#pragma once

#include "platform/data/field_type.h"
