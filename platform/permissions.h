#pragma once
// Privacy permission preflights and requests. None of these fail: a refused request is a false
// answer. Requests may show a system prompt but never wait for the user. Any thread.

#include <cstdint>

namespace trel::platform {

// Capture-device authorisation status values, as the platform numbers them.
enum class AuthorizationStatus : int64_t {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    Authorized = 3
};

class Permissions {
  public:
    virtual ~Permissions() = default;
    virtual bool preflightScreenCaptureAccess() = 0;
    virtual bool requestScreenCaptureAccess() = 0;
    virtual bool preflightListenEventAccess() = 0;
    virtual bool requestListenEventAccess() = 0;
    // The raw status number for the audio media type (values outside the enum are possible).
    virtual int64_t audioCaptureAuthorizationStatus() = 0;
};

}  // namespace trel::platform
