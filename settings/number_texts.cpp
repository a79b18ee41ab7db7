// Placeholder until the number texts land.
#include "settings/number_texts.h"
