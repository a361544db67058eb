#include "receive/feature.h"

#include "receive/approvals.h"
#include "receive/job_routes.h"
#include "receive/upload_routes.h"

namespace vq {

std::vector<http::Route> receiveRoutes(ReceiveContext& app) {
  return {
      {"/api/upload/start", http::bindTo(app, handleUploadStart), false},
      {"/api/upload/chunk", http::bindTo(app, handleUploadChunk), false},
      {"/api/upload/finish", http::bindTo(app, handleUploadFinish), false},
      {"/api/upload/cancel", http::bindTo(app, handleUploadCancel), false},
      {"/api/upload/status", http::bindTo(app, handleUploadStatus), false},
      {"/api/upload/put", http::bindTo(app, handleUploadPut), false},
      {"/api/job/start", http::bindTo(app, handleJobStart), false},
      {"/api/job/status", http::bindTo(app, handleJobStatus), false},
      {"/api/job/cancel", http::bindTo(app, handleJobCancel), false},
      {"/api/pending", http::bindTo(app, handlePending), true},
      {"/api/pending/files", http::bindTo(app, handlePendingFiles), true},
      {"/api/pending/approve", http::bindTo(app, handlePendingApprove), true},
      {"/api/pending/reject", http::bindTo(app, handlePendingReject), true},
      {"/api/text", http::bindTo(app, handleTextSend), false},
      {"/api/text/status", http::bindTo(app, handleTextStatus), false},
      {"/api/texts", http::bindTo(app, handleTexts), true},
  };
}

}  // namespace vq
