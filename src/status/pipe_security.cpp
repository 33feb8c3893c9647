#include "status/pipe_security.h"

#include "status/pipe_identity.h"

namespace zemora {

OwnerOnlyPipeSecurity::OwnerOnlyPipeSecurity() {
  if (!CurrentUserSid(&userSid)) return;
  DWORD systemSize = SECURITY_MAX_SID_SIZE;
  systemSid.resize(systemSize);
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid.data(), &systemSize)) return;
  DWORD aclSize = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
                  GetLengthSid(userSid.data()) + systemSize;
  acl.resize(aclSize);
  PACL list = reinterpret_cast<PACL>(acl.data());
  if (!InitializeAcl(list, aclSize, ACL_REVISION) ||
      !AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, userSid.data()) ||
      !AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, systemSid.data())) {
    return;
  }
  // Protected, so that nothing is inherited; the user as owner (an elevated
  // token would name the administrators instead), so that clients of the
  // same user may also check the owner.
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
      !SetSecurityDescriptorOwner(&descriptor, userSid.data(), FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return;
  }
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = &descriptor;
  attributes.bInheritHandle = FALSE;
  ready = true;
}

bool IsSoleInstance(HANDLE pipe) {
  // The first creator of a name fixes its instance limit. Windows already
  // refuses a name that exists when asked for the first instance; where that
  // request is ignored (Wine), another creator shows here.
  DWORD flags = 0, outSize = 0, inSize = 0, maxInstances = 0, instances = 0;
  if (!GetNamedPipeInfo(pipe, &flags, &outSize, &inSize, &maxInstances)) return false;
  if (maxInstances != 1) return false;
  if (!GetNamedPipeHandleStateW(pipe, nullptr, &instances, nullptr, nullptr, nullptr, 0)) {
    return false;
  }
  return instances == 1;
}

}  // namespace zemora
