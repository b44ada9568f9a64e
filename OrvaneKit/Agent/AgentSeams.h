#pragma once

// The seven seams through which the agent loop looks, plans, acts, verifies,
// settles, names the frontmost application and asks the user, plus the window
// owner lookup the gate uses for pointer actions. Their concurrency rule is
// stated in ActionPlanning.h.
#include "OrvaneKit/Agent/ActionExecuting.h"
#include "OrvaneKit/Agent/ActionPlanning.h"
#include "OrvaneKit/Agent/ActionVerifying.h"
#include "OrvaneKit/Agent/AgentStep.h"
#include "OrvaneKit/Agent/ConfirmationProviding.h"
#include "OrvaneKit/Agent/FrontmostAppProviding.h"
#include "OrvaneKit/Agent/ScreenObserving.h"
#include "OrvaneKit/Agent/StateSettling.h"
#include "OrvaneKit/Agent/WindowOwnerProviding.h"
