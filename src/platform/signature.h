#pragma once
// Signature: Authenticode status and signer thumbprint of a file.

namespace qm::platform {

class Signature {
public:
    virtual ~Signature() = default;
};

}  // namespace qm::platform
