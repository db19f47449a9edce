(+ 1 1)
(batch "inner.bat")
(+ 3 3)
(* 2
