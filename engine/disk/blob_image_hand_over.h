// Handing a stored BLOB image from one table's field to another's: the
// partial BLOB descriptor and the hand-over live with the compressed BLOB
// stream, where every engine reaches them.
#pragma once

#include "engine/compress/blob_image_hand_over.h"
