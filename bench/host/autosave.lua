-- The autosave of one answer, as the answer sheet's script posts it: the examinee's
-- login cookies, the attempt, and one true/false answer.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Cookie"] = os.getenv("QUORIX_BENCH_COOKIE")
wrk.body = "Attempt=" .. os.getenv("QUORIX_BENCH_ATTEMPT") .. "&" ..
  os.getenv("QUORIX_BENCH_FIELD") .. "=%E5%AF%B9"
dofile(os.getenv("QUORIX_BENCH_DIR") .. "/report.lua")
