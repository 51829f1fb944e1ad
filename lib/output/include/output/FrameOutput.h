// The frame output pipeline: everything a program that shows frames on a card uses.
#pragma once

#include "output/BlackData.h"
#include "output/FrameSubmission.h"
#include "output/VideoOutput.h"
