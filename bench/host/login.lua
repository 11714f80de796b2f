-- The examinee login of one student among many, as the login form's script posts it.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.body = "Users_LoginName=" .. os.getenv("QUORIX_BENCH_LOGIN") ..
  "&Users_LoginPass=" .. os.getenv("QUORIX_BENCH_PASSWORD")
dofile(os.getenv("QUORIX_BENCH_DIR") .. "/report.lua")
