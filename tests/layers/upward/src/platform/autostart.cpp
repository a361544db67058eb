#include "platform/files.h"

#include "app/options.h"
