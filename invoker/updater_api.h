/* The calling contract between the invoker and the client family's updater library: the export
 * names, the request records and the callback. Plain C, cdecl (the compilers' default for these
 * declarations), so that an updater library written in C can include it too. */
#ifndef INVOKER_UPDATER_API_H
#define INVOKER_UPDATER_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVANE_LUMO_GET_LATEST_EXPORT "Orvane_Lumo_GetLatestLumoApplication"
#define ORVANE_LUMO_INVOKE_EXPORT "Orvane_Lumo_InvokeApplication"
#define ORVANE_LUMO_RELEASE_REF_EXPORT "Orvane_Lumo_ReleaseRef"

/* get-latest result: the request is under way and its outcome will come through the callback. */
#define ORVANE_LUMO_PENDING 258
/* callback code and invoke result that mean success. */
#define ORVANE_LUMO_SUCCESS 0

/* The request of get-latest; 24 bytes where pointers are 32 bits wide. */
typedef struct GetLatestRequest {
  int32_t kind;
  const char* callerId;      /* NUL-terminated ASCII */
  const char* callerVersion; /* NUL-terminated ASCII */
  int32_t reserved1;
  int32_t reserved2;
  int32_t reserved3;
} GetLatestRequest;

/* The request of invoke; 12 bytes where pointers are 32 bits wide. */
typedef struct InvokeRequest {
  int32_t kind;
  const char* callerId; /* NUL-terminated ASCII */
  int32_t reserved1;
} InvokeRequest;

/* The callback: the outcome of the check for updates (0: success). Any thread may call it. */
typedef void (*OrvaneLumoCFUCallback)(int32_t code);

/* Orvane_Lumo_GetLatestLumoApplication: 258 when the outcome will come through the callback. */
typedef int32_t (*OrvaneLumoGetLatestFn)(GetLatestRequest* request, OrvaneLumoCFUCallback callback);
/* Orvane_Lumo_InvokeApplication: 0 on success. */
typedef int32_t (*OrvaneLumoInvokeFn)(InvokeRequest* request);
/* Orvane_Lumo_ReleaseRef: its result is not used. */
typedef int32_t (*OrvaneLumoReleaseRefFn)(void);

#ifdef __cplusplus
}

/* The 32-bit product build (the layout the updater library was built for) must keep these. */
static_assert(sizeof(void*) != 4 || sizeof(GetLatestRequest) == 24, "GetLatestRequest size");
static_assert(sizeof(void*) != 4 || (offsetof(GetLatestRequest, callerId) == 4 &&
                                     offsetof(GetLatestRequest, callerVersion) == 8 &&
                                     offsetof(GetLatestRequest, reserved1) == 12 &&
                                     offsetof(GetLatestRequest, reserved2) == 16 &&
                                     offsetof(GetLatestRequest, reserved3) == 20),
              "GetLatestRequest offsets");
static_assert(sizeof(void*) != 4 || sizeof(InvokeRequest) == 12, "InvokeRequest size");
static_assert(sizeof(void*) != 4 || (offsetof(InvokeRequest, callerId) == 4 &&
                                     offsetof(InvokeRequest, reserved1) == 8),
              "InvokeRequest offsets");
#endif

#endif /* INVOKER_UPDATER_API_H */
