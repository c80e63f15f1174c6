if(NOT EXISTS ${WEB_DIR}/node_modules/.package-lock.json OR
   ${WEB_DIR}/package-lock.json IS_NEWER_THAN ${WEB_DIR}/node_modules/.package-lock.json)
  execute_process(COMMAND npm ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
endif()
execute_process(COMMAND npx vite build --outDir ${OUT_DIR} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "vite build failed")
endif()
# Brotli and gzip copies made once here; Node's zlib does both, so no other tool.
execute_process(COMMAND node scripts/compress.mjs ${OUT_DIR}
  WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "compressing the browser application failed")
endif()
