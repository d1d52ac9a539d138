/*
 * Runs the client side of a Kerberos exchange: start() imports the service name, then each step()
 * gives the server's last token to GSS-API and returns the next one to send. The security context
 * lives in Impl and carries over between steps, so one session serves one exchange. A failing
 * GSS-API call in either becomes a TdsError Gssapi through fail().
 */
#include "tds/gss.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>

#include "tds/error.h"

namespace qx::tds {
namespace {

// One code can yield several messages: gss_display_status keeps its place in `context`, which is 0
// again after the last.
std::string status_text(OM_uint32 code, int type) {
  std::string text;
  OM_uint32 context = 0;
  do {
    OM_uint32 minor = 0;
    gss_buffer_desc message = GSS_C_EMPTY_BUFFER;
    if (gss_display_status(&minor, code, type, GSS_C_NO_OID, &context, &message) != GSS_S_COMPLETE) break;
    if (!text.empty()) text += "; ";
    text.append(static_cast<const char*>(message.value), message.length);
    gss_release_buffer(&minor, &message);
  } while (context != 0);
  return text;
}

[[noreturn]] void fail(OM_uint32 major, OM_uint32 minor) {
  std::string text = status_text(major, GSS_C_GSS_CODE);
  std::string detail = status_text(minor, GSS_C_MECH_CODE);
  if (minor != 0 && !detail.empty()) text += " (" + detail + ")";
  throw TdsError::gssapi(text);
}

}  // namespace

// Handles still at their empty value are skipped, so a session whose name import failed can be
// destroyed too.
struct GssSession::Impl {
  gss_name_t target = GSS_C_NO_NAME;
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  ~Impl() {
    OM_uint32 minor = 0;
    if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    if (target != GSS_C_NO_NAME) gss_release_name(&minor, &target);
  }
};

std::unique_ptr<GssSession> GssSession::start(const std::string& service) {
  std::unique_ptr<GssSession> session(new GssSession());
  session->impl_ = std::make_unique<Impl>();
  gss_buffer_desc name{service.size(), const_cast<char*>(service.data())};
  OM_uint32 minor = 0;
  OM_uint32 major = gss_import_name(&minor, &name, GSS_KRB5_NT_PRINCIPAL_NAME, &session->impl_->target);
  if (GSS_ERROR(major)) fail(major, minor);
  return session;
}

GssSession::~GssSession() = default;

Bytes GssSession::step(std::span<const std::uint8_t> input) {
  gss_buffer_desc in{input.size(), const_cast<std::uint8_t*>(input.data())};
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  OM_uint32 minor = 0;
  OM_uint32 major = gss_init_sec_context(
      &minor, GSS_C_NO_CREDENTIAL, &impl_->context, impl_->target, const_cast<gss_OID>(gss_mech_krb5),
      GSS_C_MUTUAL_FLAG | GSS_C_SEQUENCE_FLAG, 0, GSS_C_NO_CHANNEL_BINDINGS,
      input.empty() ? GSS_C_NO_BUFFER : &in, nullptr, &out, nullptr, nullptr);
  if (GSS_ERROR(major)) fail(major, minor);
  // GSS_S_CONTINUE_NEEDED is no error: it leaves complete_ false, and the server's answer must go
  // into another step().
  complete_ = major == GSS_S_COMPLETE;
  // Copied first, because the library allocated `out` and the release below frees it.
  Bytes token(static_cast<std::uint8_t*>(out.value), static_cast<std::uint8_t*>(out.value) + out.length);
  gss_release_buffer(&minor, &out);
  return token;
}

}  // namespace qx::tds
