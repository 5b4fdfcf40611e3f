// Reference counting and copying of the records the collections hold; these
// are defined with the objects, configurations and typed parameters.
#pragma once

#include "lumlog/containers.h"

LumObject* lumIntlAcquireObject(LumObject* object);
void lumIntlReleaseObject(LumObject* object);
int LumAreObjectsEqual(LumObject* a, LumObject* b);

LumObjCfg* lumIntlAcquireObjCfg(LumObjCfg* cfg);
void lumIntlReleaseObjCfg(LumObjCfg* cfg);

LumParm* LumCopyParm(const LumParm* parm);
void LumFreeParm(LumParm* parm);
int LumCmpParms(const LumParm* a, const LumParm* b);

// The library's API mutex: 1 when locked, 0 on failure (reported).
int lumAPIMutexLock();
void lumAPIMutexUnlock();
