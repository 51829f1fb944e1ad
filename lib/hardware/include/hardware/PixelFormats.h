// Pixel-format codes shared by the card driver, the libraries and the programs, and the
// line sizes each format takes in memory: the pixel-format table's, here for the users of
// the card-driver contract.
#pragma once

#include "pixelformats/PixelFormats.h"
