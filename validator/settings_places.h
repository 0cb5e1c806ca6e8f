// The former name of settings_stores.h, kept while includes of it remain.
#pragma once

#include "validator/settings_stores.h"
