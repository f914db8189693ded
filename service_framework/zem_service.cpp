// _ZEMService: every service makes sure the base-services loader exists.
#include "zem_service.h"

#include "zem_framework.h"

_ZEMService::_ZEMService() : loader(ServiceLoader::Instance()) {}

_ZEMService::~_ZEMService() = default;
