// Lumlog's list of typed message parameters: copies in, copies out.
#include "chain.h"

LUM_DEFINE_LIST_INTERNAL(ParmList, ParmListTraits, const LumParm*, LumParm*, LumParm*)
