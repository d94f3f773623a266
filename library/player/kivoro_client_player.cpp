/*
 * Counts references on an atomic counter; the Release that brings the count to zero deletes the
 * object.
 */
#include "library/player/kivoro_client_player.h"

CKivoroClientPlayer::~CKivoroClientPlayer() = default;

std::int32_t CKivoroClientPlayer::AddRef() { return ++references_; }

std::int32_t CKivoroClientPlayer::Release() {
    const std::int32_t left = --references_;
    if (left == 0) delete this;
    return left;
}
