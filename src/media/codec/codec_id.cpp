/*
 * Turns a codec identity into a newly allocated codec object that the caller owns.
 */
#include "media/codec/codec_id.h"

#include "media/codec/codec.h"
#include "media/codec/g711.h"
#include "media/codec/g722.h"
#include "media/codec/opus.h"

namespace zp::media::codec {

std::unique_ptr<Codec> CodecId::create() const {
  switch (value_) {
    case Opus:
      // Inside CodecId the plain name Opus means the enumerator, so the class needs its namespace.
      return std::make_unique<codec::Opus>();
    case G722:
      return std::make_unique<codec::G722>();
    case Pcma:
      return std::make_unique<G711>(true);
    case Pcmu:
      break;
  }
  return std::make_unique<G711>(false);
}

}  // namespace zp::media::codec
