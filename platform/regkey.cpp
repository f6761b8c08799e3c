#include "platform/regkey.h"
