// Everything of the tone-section model, namespace korvane.
#pragma once
#include "model/build.h"
#include "model/calib.h"
#include "model/core.h"
#include "model/parts.h"
#include "model/setting.h"
#include "model/unit.h"
