(defrule first (a ?x) (b ?x) => )
(defrule second (a ?x) (b ?x) (c) => )
(defrule third (a ?x) (not (and (b ?x) (c))) => )
(defrule first (a ?x) (b ?x) => )
