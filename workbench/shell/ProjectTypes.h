#pragma once
// The project records the App holds.
#include "workbench/project/DisplayConfig.h"
#include "workbench/project/DisplaySettings.h"
#include "workbench/project/Project.h"
#include "workbench/project/Settings.h"
