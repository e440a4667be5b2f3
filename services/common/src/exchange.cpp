/*
 * Carries one libsoup message from request to answer, either whole through reply() or in pieces
 * through begin_stream(), write() and end_stream(). The first of reply() and begin_stream() wins,
 * because both set m_replied and check it. Each step that gives libsoup something to send ends in
 * resume(), and once the finished signal has come they all do nothing.
 */
#include "k27/exchange.h"

namespace k27 {

HttpResponse HttpResponse::json(int status, const Json& value) {
  HttpResponse r;
  r.status = status;
  r.body = dump_json(value);
  return r;
}

HttpResponse HttpResponse::error(int status, const std::string& code, const std::string& detail) {
  return json(status, Json{{"title", code}, {"detail", detail}});
}

Exchange::Exchange(SoupServerMessage* msg) : m_msg(SOUP_SERVER_MESSAGE(g_object_ref(msg))) {
  m_finished_id = g_signal_connect(m_msg, "finished", G_CALLBACK(on_finished_signal), this);
}

Exchange::~Exchange() {
  // The handlers were given a raw pointer to this object, while the message may outlive it, so
  // they must go before the reference is dropped.
  if (m_finished_id) g_signal_handler_disconnect(m_msg, m_finished_id);
  if (m_wrote_id) g_signal_handler_disconnect(m_msg, m_wrote_id);
  g_object_unref(m_msg);
}

void Exchange::on_finished_signal(SoupServerMessage*, gpointer self) {
  auto* ex = static_cast<Exchange*>(self);
  ex->m_finished = true;
  // Callbacks may drop the last owner of this exchange: move them out first.
  auto callbacks = std::move(ex->m_on_finished);
  ex->m_on_finished.clear();
  // The exchange may be destroyed during this loop, so nothing after it may touch ex.
  for (auto& cb : callbacks) cb();
}

void Exchange::on_wrote_chunk_signal(SoupServerMessage*, guint size, gpointer self) {
  auto* ex = static_cast<Exchange*>(self);
  // The counter is unsigned, so it stops at 0 instead of wrapping: 100 pending and 120 written
  // gives 0, 100 pending and 40 written gives 60.
  ex->m_pending = size > ex->m_pending ? 0 : ex->m_pending - size;
}

void Exchange::on_finished(std::function<void()> callback) {
  // The signal will not come again, so a late callback runs at once, inside this call.
  if (m_finished) {
    callback();
    return;
  }
  m_on_finished.push_back(std::move(callback));
}

void Exchange::resume() {
  // Outside the handler the message is paused (waiting for our answer or our next chunk).
  if (!m_in_handler && !m_finished) soup_server_message_unpause(m_msg);
}

void Exchange::reply(const HttpResponse& response) {
  if (m_replied || m_finished || m_streaming) return;
  m_replied = true;
  auto* headers = soup_server_message_get_response_headers(m_msg);
  for (const auto& [name, value] : response.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  soup_server_message_set_status(m_msg, response.status, nullptr);
  // These two statuses carry no body, so response.body and its content type are ignored.
  if (response.status == 204 || response.status == 304) {
    soup_server_message_set_response(m_msg, nullptr, SOUP_MEMORY_STATIC, nullptr, 0);
  } else {
    soup_server_message_set_response(m_msg, response.content_type.c_str(), SOUP_MEMORY_COPY,
                                     response.body.data(), response.body.size());
  }
  resume();
}

void Exchange::begin_stream(int status, const std::string& content_type,
                            const std::vector<std::pair<std::string, std::string>>& extra) {
  if (m_replied || m_finished) return;
  // Set along with m_streaming so that reply() stays refused even after end_stream() clears the
  // latter.
  m_replied = true;
  m_streaming = true;
  auto* headers = soup_server_message_get_response_headers(m_msg);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  // Applied after content_type, so a Content-Type among the extra headers replaces it.
  for (const auto& [name, value] : extra) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  soup_server_message_set_status(m_msg, status, nullptr);
  // Written chunks are dropped from memory instead of being kept for the whole stream.
  soup_message_body_set_accumulate(soup_server_message_get_response_body(m_msg), FALSE);
  m_wrote_id = g_signal_connect(m_msg, "wrote-body-data", G_CALLBACK(on_wrote_chunk_signal), this);
  resume();
}

void Exchange::write(std::string_view chunk) {
  if (!m_streaming || m_finished || chunk.empty()) return;
  soup_message_body_append(soup_server_message_get_response_body(m_msg), SOUP_MEMORY_COPY,
                           chunk.data(), chunk.size());
  // Counts body bytes only; on_wrote_chunk_signal() takes them off as they are written, which
  // gives callers a measure of a slow reader.
  m_pending += chunk.size();
  resume();
}

void Exchange::end_stream() {
  if (!m_streaming || m_finished) return;
  // Later writes are ignored from here on, as the body is marked complete next.
  m_streaming = false;
  soup_message_body_complete(soup_server_message_get_response_body(m_msg));
  resume();
}

}  // namespace k27
